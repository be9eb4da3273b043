#pragma once

#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

class KPivraNetworkAccessMgr;
class KPivraRequestHandler;
class QTimer;
class QVBoxLayout;
class ShellBrowserCreator;
class ShellBrowserWidget;
class ShellMainWindow;
class ShellTab;
class WebViewContainer;

// A pop-up: one borderless top-level window beside a host main window (its Qt parent), holding
// one host browser that shows the pop-up's page. It places itself at its main window's top
// right, follows that window and its tabs, and deletes itself shortly after it is closed. What
// happens around it reaches its page through the page's bridge object, which connects to its
// signals.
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
    ShellBrowserWidget *browserWidget() const;
    // The checks of the page's fetched content (for the bridge's gate and diagnostics); null
    // with verification off, before initWebview() and when the browser has no Qt WebKit page.
    const KPivraRequestHandler *requestHandler() const;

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
    ShellMainWindow *relatedMainWindow() const;
    void fetchPageEarly();
    KPivraNetworkAccessMgr *makeNetworkManager();
    void trackMainWindow();
    void placeAtMainWindow();
    void keepInsideMainWindowTopRight();
    // A translucent dialog takes the shape of its page's drawing while no compositing manager
    // blends its transparent pixels, and its whole rectangle again once one does.
    void followCompositing();
    void updateShape();

    bool m_jsReady = false;
    QPointer<ShellBrowserWidget> m_browser;
    std::unique_ptr<ShellBrowserCreator> m_browserCreator;
    QVBoxLayout *m_layout;
    BridgeFactory m_bridgeFactory;
    // The page's bridge object, null without one; it lives under the web view container.
    QPointer<QObject> m_bridge;
    QStringList m_infoList;
    QString m_originalTabType;
    QString m_url;
    std::shared_ptr<KPivraRequestHandler> m_requestHandler;
    // Made with the page's early request, until the browser's page takes it over.
    KPivraNetworkAccessMgr *m_networkManager = nullptr;
    bool m_useOffScreenRendering = true;
    bool m_placedByPage = false;
    QTimer *m_shapeTimer = nullptr; // only for a translucent dialog
    // A failed check has closed the dialog: later verdicts of its page change nothing.
    bool m_rejected = false;
};
