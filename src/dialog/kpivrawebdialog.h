#pragma once

#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

class KPivraRequestHandler;
class QWebPage;
class ShellBrowserWidget;
class ShellTab;
class WebViewContainer;

// A pop-up: one borderless top-level window beside a host main window (its Qt parent), holding
// one host browser that shows the pop-up's page. It places itself at its main window's top
// right, follows that window and its tabs, and deletes itself shortly after it is closed. What
// happens around it reaches its page through the page's bridge object, which connects to its
// signals. Its jobs are parts of their own: KPivraDialogPlacement, KPivraDialogShape (of a
// translucent pop-up), KPivraDialogPage (the page, its checks and its bridge object) and
// KPivraDialogEventRelay (what happens around it, for the page).
class KPivraWebDialog : public QWidget
{
    Q_OBJECT
public:
    // Makes the bridge object of the page in `container`, for `dialog`; the container owns it.
    using BridgeFactory = std::function<QObject *(WebViewContainer *container, KPivraWebDialog *dialog)>;

    explicit KPivraWebDialog(QWidget *parent);
    ~KPivraWebDialog() override;

    void setUrl(const QString &url);
    QString url() const;
    void setUseOffScreenRendering(bool offScreen);
    bool useOffScreenRendering() const;
    // Set before initWebview(): without a factory the page has no bridge object.
    void setBridgeFactory(BridgeFactory factory);
    // Chooses the kind of browser and asks the host's factory for it.
    void initWebview();

    bool isJsReady() const;
    QStringList infoList() const;

    // The queue of a main window's parent pop-up, whose page hears the growth service's
    // messages: once the page is ready they go to it at once, newest first; until then the
    // pop-up holds them and hands them over, oldest first, when its page reports ready (an
    // empty hand-over too). A pop-up that does not hold messages drops what it held and hands
    // nothing over.
    void setHoldsMessagesForPage(bool holds);
    void deliverMessages(const QStringList &oldestFirst);
    QStringList heldMessages() const;
    void dropHeldMessages();
    ShellBrowserWidget *browserWidget() const;
    // The checks of the page's fetched content (for the bridge's gate and diagnostics); null
    // with verification off, before initWebview() and when the browser has no Qt WebKit page.
    const KPivraRequestHandler *requestHandler() const;
    // The Qt WebKit page whose loads pass the plug-in's network access: the one the bridge may
    // serve. Null before the bridge is made and for a browser whose loads do not pass it.
    QWebPage *webPage() const;

    // Placement and host-window tracking.
    QString originalTabType() const;
    QRect avatarGeometry() const;
    int mainWindowState() const;
    void adjustGeometry(const QRect &rect);
    // Fixes the dialog at the size its page asked for. The page's viewport takes the size at
    // once, also while the dialog is hidden. A dialog that no page has placed keeps its top
    // right corner at its main window's, inside that window.
    void resizeForPage(const QSize &size);

    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    void jsReady();
    // The messages handed to the page, in the order given (for observers such as diagnostics).
    void messagesArrived(const QStringList &messages);

    // What the page's bridge object tells the page, each as it happens. The messages follow
    // messagesArrived(), so that its observers hear of them before the page does.
    void tabChanged(const QString &newTabName, const QString &oldTabName);
    void mainWindowHidden();
    void mainWindowGeometryChanged(int eventType);
    void mainWindowStateChanged(int oldState, int newState);
    void messagesForPage(const QStringList &messages);
    void cfxConfigurationChanged(qlonglong projectId, qlonglong moduleId);
    void generalRecommendActionMsgArrived(const QString &actionMsg);
    void guideLoginFinished(const QString &action, const QString &reason);
    void mouseLeft();

public slots:
    void onCreateSucceeded(ShellBrowserWidget *browser);
    void onCreatingApi(WebViewContainer *webview, QObject **api);
    void onBrowserCreated();
    void onLoadedFinished(bool bOk);
    void onTabChanged(ShellTab *newTab);
    void onMsgArrive(const QStringList &msgList);
    void onJsReady();
    // Showing is refused while a fetched page or script of this dialog awaits its check.
    void setVisible(bool visible) override;
    // A failed check closes the dialog.
    void onRequestHandlerFinished(bool bOk, const QUrl &url, const QString &extraInfo);
    void onCfxConfigurationChange(qlonglong projectId, qlonglong moduleId);
    void onNotifyGeneralRecommendActionMsg(const QString &actionMsg);
    void onNotifyGuideLoginFinished(const QString &action, const QString &reason);

protected:
    void closeEvent(QCloseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    class Private;
    const std::unique_ptr<Private> d;
};
