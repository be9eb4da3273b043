#pragma once

#include "dialog/kpivrawebdialog.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class KPivraNetworkAccessMgr;
class KPivraRequestHandler;
class QUrl;
class QWebPage;
class QWebView;
class ShellBrowserCreator;
class ShellBrowserWidget;
class WebViewContainer;

// A pop-up's page: the choice of browser and its creation by the host, the page's network
// access and the checks of what it fetches, the page's bridge object, and the dialog's answer
// to the checks' verdicts (no showing while one is pending, closing on a failed one).
class KPivraDialogPage : public QObject
{
    Q_OBJECT
public:
    explicit KPivraDialogPage(KPivraWebDialog *dialog);
    ~KPivraDialogPage() override;

    void setUrl(const QString &url);
    QString url() const;
    void setUseOffScreenRendering(bool offScreen);
    bool useOffScreenRendering() const;
    void setBridgeFactory(KPivraWebDialog::BridgeFactory factory);

    // Chooses the kind of browser and asks the host's factory for it.
    void createBrowser();
    ShellBrowserWidget *browser() const;
    // The page's bridge object, null without one; it lives under the web view container.
    QObject *bridge() const;
    const KPivraRequestHandler *requestHandler() const;
    // The Qt WebKit page whose loads go through this dialog's network access (and checks); null
    // before the bridge is made, and for a browser whose loads do not.
    QWebPage *webPage() const;
    // Hands the page its viewport size at once, also while the dialog is hidden.
    void setViewportSize(const QSize &size);
    // False while a fetched page or script of this dialog awaits its check, and for good once
    // a check failed or when the browser's loads cannot be checked.
    bool mayShow() const;

    // What the host's browser reports, in the order it does.
    void takeBrowser(ShellBrowserWidget *browser);
    void makeBridge(WebViewContainer *container, QObject **api);
    void browserCreated();
    void loadFinished(bool ok);
    // A failed check closes the dialog.
    void takeVerdict(bool ok, const QUrl &url, const QString &extraInfo);

signals:
    // The browser's page is a Qt WebKit page, whose network access and checks are this dialog's.
    void webKitPageMade(QWebPage *page);

private:
    void fetchPageEarly();
    KPivraNetworkAccessMgr *makeNetworkManager();
    QWebView *webView() const;
    bool routeOffScreenLoads(ShellBrowserWidget *browser);

    KPivraWebDialog *const m_dialog;
    QString m_url;
    bool m_useOffScreenRendering = true;
    KPivraWebDialog::BridgeFactory m_bridgeFactory;
    std::unique_ptr<ShellBrowserCreator> m_browserCreator;
    QPointer<ShellBrowserWidget> m_browser;
    QPointer<QObject> m_bridge;
    std::shared_ptr<KPivraRequestHandler> m_requestHandler;
    // Made with the page's early request, or for the off-screen browser's loads, until the
    // browser's page takes it over.
    KPivraNetworkAccessMgr *m_networkManager = nullptr;
    // The off-screen browser's page, whose loads the host routes through m_networkManager.
    QPointer<QWebPage> m_routedPage;
    QPointer<QWebPage> m_webPage;
    // A failed check has closed the dialog: later verdicts of its page change nothing.
    bool m_rejected = false;
    // With checking on, the browser loads its page past this dialog's network access.
    bool m_loadsUnchecked = false;
};
