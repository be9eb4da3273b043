#pragma once

#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <memory>

class QVBoxLayout;
class ShellBrowserCreator;
class ShellBrowserWidget;
class ShellMainWindow;
class ShellTab;
class WebViewContainer;

// A pop-up: one borderless top-level window beside a host main window (its Qt parent), holding
// one host browser that shows the pop-up's page. It places itself at its main window's top
// right, follows that window and its tabs, and deletes itself when closed.
class KPivraWebDialog : public QWidget
{
    Q_OBJECT
public:
    explicit KPivraWebDialog(QWidget *parent);
    ~KPivraWebDialog() override;

    void setUrl(const QString &url);
    QString url() const;
    void setUseOffScreenRendering(bool offScreen);
    bool useOffScreenRendering() const;
    // Chooses the kind of browser and asks the host's factory for it.
    void initWebview();

    bool isJsReady() const;
    QStringList infoList() const;
    ShellBrowserWidget *browserWidget() const;

    // Placement and host-window tracking.
    QString originalTabType() const;
    QRect avatarGeometry() const;
    int mainWindowState() const;
    void adjustGeometry(const QRect &rect);

    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    void jsReady();
    // The messages handed to the page, in the order given (for observers such as diagnostics).
    void messagesArrived(const QStringList &messages);

public slots:
    void onCreateSucceeded(ShellBrowserWidget *browser);
    void onCreatingApi(WebViewContainer *webview, QObject **api);
    void onBrowserCreated();
    void onLoadedFinished(bool bOk);
    void onTabChanged(ShellTab *newTab);
    void onMsgArrive(const QStringList &msgList);
    void onJsReady();
    void setVisible(bool visible) override;
    void onCfxConfigurationChange(qlonglong projectId, qlonglong moduleId);
    void onNotifyGeneralRecommendActionMsg(const QString &actionMsg);
    void onNotifyGuideLoginFinished(const QString &action, const QString &reason);

protected:
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    ShellMainWindow *relatedMainWindow() const;
    void trackMainWindow();
    void placeAtMainWindow();

    bool m_jsReady = false;
    QPointer<ShellBrowserWidget> m_browser;
    std::unique_ptr<ShellBrowserCreator> m_browserCreator;
    QVBoxLayout *m_layout;
    QStringList m_infoList;
    QString m_originalTabType;
    QString m_url;
    bool m_useOffScreenRendering = true;
};
