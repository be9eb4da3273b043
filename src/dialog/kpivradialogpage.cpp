#include "dialog/kpivradialogpage.h"

#include "base/kpivrasession.h"
#include "base/kpivrasettings.h"
#include "base/logstream.h"
#include "base/logtags.h"
#include "host/hostlog.h"
#include "host/shellapplication.h"
#include "host/shellbrowsercreator.h"
#include "host/shellbrowserfactory.h"
#include "host/shellbrowserwidget.h"
#include "host/webviewcontainer.h"
#include "net/kpivranetworkaccessmgr.h"
#include "net/kpivrarequesthandler.h"

#include <QLayout>
#include <QUuid>
#include <QWebPage>
#include <QWebSettings>
#include <QWebView>

#include <utility>

namespace {

const QString browserName = QStringLiteral("korvel_tovi_web_dialog");
// The fixed identifier under which the host knows the pop-ups' off-screen browser.
const QString offScreenBrowserId = QStringLiteral("E8CFC5BB-2C9B-4D05-BBE3-96E8A327BCCF");

// Without a controller the plug-in's settings count as off.
bool dialogTranslucent()
{
    return KPivraSession::current() && KPivraSession::dialogTranslucent();
}

bool verifyEnabled()
{
    return KPivraSession::current() && KPivraSession::enableVerify();
}

void writeHostLog(const QString &text)
{
    HostLog::writeInfo(QStringLiteral("kpivra"), text);
}

} // namespace

KPivraDialogPage::KPivraDialogPage(KPivraWebDialog *dialog)
    : m_dialog(dialog)
{
}

// Gone before the dialog's children: the browser, which goes with them, may still report an
// aborted load then, and nothing of the page hears it.
KPivraDialogPage::~KPivraDialogPage() = default;

void KPivraDialogPage::setUrl(const QString &url)
{
    m_url = url;
}

QString KPivraDialogPage::url() const
{
    return m_url;
}

void KPivraDialogPage::setUseOffScreenRendering(bool offScreen)
{
    m_useOffScreenRendering = offScreen;
    writeHostLog(QStringLiteral("UseOffScreenRendering: %1").arg(offScreen ? 1 : 0));
}

bool KPivraDialogPage::useOffScreenRendering() const
{
    return m_useOffScreenRendering;
}

void KPivraDialogPage::setBridgeFactory(KPivraWebDialog::BridgeFactory factory)
{
    m_bridgeFactory = std::move(factory);
}

void KPivraDialogPage::createBrowser()
{
    m_browserCreator = std::make_unique<ShellBrowserCreator>();
    connect(m_browserCreator.get(), &ShellBrowserCreator::createSucceeded, this,
            &KPivraDialogPage::takeBrowser);

    // The off-screen browser is used only when the registry switch agrees with the caller.
    if (m_useOffScreenRendering) {
        m_useOffScreenRendering = KPivraSettings::offScreenBrowserAllowed();
        writeHostLog(QStringLiteral("OpenCefOsrByReg: %1").arg(m_useOffScreenRendering ? 1 : 0));
    }

    if (m_useOffScreenRendering) {
        writeHostLog(QStringLiteral("initWebview with CustomOsr type"));
        createShellBrowserWidget(m_dialog, m_browserCreator.get(), ShellBrowserType::CustomOsr,
                                 offScreenBrowserId, browserName, 0);
    } else {
        writeHostLog(QStringLiteral("initWebview with Custom type"));
        fetchPageEarly();
        createShellBrowserWidget(m_dialog, m_browserCreator.get(), ShellBrowserType::Custom,
                                 QUuid::createUuid().toString(), browserName, 0);
    }
}

ShellBrowserWidget *KPivraDialogPage::browser() const
{
    return m_browser;
}

QObject *KPivraDialogPage::bridge() const
{
    return m_bridge;
}

const KPivraRequestHandler *KPivraDialogPage::requestHandler() const
{
    return m_requestHandler.get();
}

QWebPage *KPivraDialogPage::webPage() const
{
    return m_webPage;
}

void KPivraDialogPage::setViewportSize(const QSize &size)
{
    if (QWebView *view = webView())
        view->page()->setViewportSize(size);
}

bool KPivraDialogPage::mayShow() const
{
    return !m_rejected && !m_loadsUnchecked && (!m_requestHandler || m_requestHandler->pendingCount() == 0);
}

void KPivraDialogPage::takeBrowser(ShellBrowserWidget *browser)
{
    if (!browser)
        return;
    // An off-screen browser whose loads cannot pass the plug-in's checks would show a page that
    // no check saw, with the bridge in reach: the Qt WebKit browser takes its place.
    if (m_useOffScreenRendering && !routeOffScreenLoads(browser)) {
        writeHostLog(QStringLiteral("the host's off-screen browser cannot route its loads through the plug-in's "
                                    "checks: initWebview with Custom type instead"));
        browser->deleteLater();
        m_useOffScreenRendering = false;
        fetchPageEarly();
        createShellBrowserWidget(m_dialog, m_browserCreator.get(), ShellBrowserType::Custom,
                                 QUuid::createUuid().toString(), browserName, 0);
        return;
    }
    m_browser = browser;

    if (!m_useOffScreenRendering) {
        if (dialogTranslucent())
            browser->setAttribute(Qt::WA_TranslucentBackground);
        browser->setProperty("isForceUseQtWebView", true);
        writeHostLog(QStringLiteral("browser setProperty isForceUseQtWebView"));
    }

    // Connected before the start-up URL is handed over: the browser may ask for its bridge
    // object from within setStartupUrl().
    connect(browser, &ShellBrowserWidget::creatingApi, this, &KPivraDialogPage::makeBridge);
    connect(browser, &ShellBrowserWidget::browserCreated, this, &KPivraDialogPage::browserCreated);
    connect(browser, &ShellBrowserWidget::loadFinished, this, &KPivraDialogPage::loadFinished);
    // What the page writes to its console, and its uncaught errors, for whoever reads the log.
    connect(browser, &ShellBrowserWidget::consoleMessage, this,
            [](const QString &message, int lineNumber, const QString &sourceId) {
                LogStream(logtags::kpivraWebDialog::onConsoleMessage)
                    << sourceId + QLatin1Char(':') + QString::number(lineNumber) << message;
            });
    browser->setStartupUrl(m_url);

    m_dialog->layout()->addWidget(browser);
}

// The page's network access, made before the browser so that the page's request goes out
// while the host makes the browser; the page's first request takes that reply over.
void KPivraDialogPage::fetchPageEarly()
{
    m_networkManager = makeNetworkManager();
    const ShellApplication *app = ShellApplication::instance();
    m_networkManager->fetchPageEarly(QUrl(m_url), app ? app->browserExtraHeaders() : QVariantMap(),
                                     app ? app->browserUserAgent() : QString());
}

KPivraNetworkAccessMgr *KPivraDialogPage::makeNetworkManager()
{
    auto *manager = new KPivraNetworkAccessMgr(nullptr, nullptr, m_dialog);
    if (verifyEnabled()) {
        m_requestHandler = std::make_shared<KPivraRequestHandler>();
        connect(m_requestHandler.get(), &KPivraRequestHandler::finished, this, &KPivraDialogPage::takeVerdict);
        manager->setRequestHandler(m_requestHandler);
    }
    return manager;
}

// Hands the off-screen browser's loads to a network access of this dialog's, through the hook
// of the host's browser factory; false when the host's browser cannot take it.
bool KPivraDialogPage::routeOffScreenLoads(ShellBrowserWidget *browser)
{
    KPivraNetworkAccessMgr *manager = makeNetworkManager();
    m_routedPage = routeShellBrowserLoads(browser, manager);
    if (!m_routedPage) {
        delete manager;
        m_requestHandler.reset();
        return false;
    }
    m_networkManager = manager;
    return true;
}

void KPivraDialogPage::makeBridge(WebViewContainer *container, QObject **api)
{
    if (!container)
        return;
    // The page loads through the plug-in's own network access, which holds fetched pages and
    // scripts back until their checks have passed: a Qt WebKit view's page, or the off-screen
    // browser's, whose loads the host routes there.
    auto *webKitView = qobject_cast<QWebView *>(container->webView());
    KPivraNetworkAccessMgr *manager = std::exchange(m_networkManager, nullptr);
    QWebPage *page = webKitView ? webKitView->page() : m_routedPage.data();
    if (page) {
        if (!manager)
            manager = makeNetworkManager();
        if (m_requestHandler) {
            // The engine serves every page of the process from one memory cache, without asking
            // the page's network access: what another page loaded unchecked, or a previous
            // pop-up checked for itself, would reach this page unseen by its checks. Capacities
            // of zero switch that cache off, for the process, and empty it; emptying it alone
            // would leave what other pages load while this one is open.
            QWebSettings::setObjectCacheCapacities(0, 0, 0);
        } else {
            LogStream(logtags::kpivraWebDialog::onCreatingApi) << "disableVerify";
        }
        manager->setBrowser(m_browser, container);
        if (page != m_routedPage)
            page->setNetworkAccessManager(manager);
        m_webPage = page;
        emit webKitPageMade(page);
    } else {
        // No Qt WebKit page whose loads go through this dialog's network access (a host's
        // browser of another engine, or one that swapped the routed page): the page loads
        // where no check sees it, so with checking on it is never shown and the pop-up closes.
        delete manager;
        m_requestHandler.reset();
        if (verifyEnabled()) {
            m_loadsUnchecked = true;
            writeHostLog(QStringLiteral("the host's browser loads the page past the plug-in's checks: the pop-up closes"));
            QMetaObject::invokeMethod(m_dialog, &QWidget::close, Qt::QueuedConnection);
            return;
        }
    }
    // A transparent page base, so that a translucent pop-up stays see-through where the page
    // draws nothing.
    if (QWidget *view = container->webView()) {
        QPalette palette = view->palette();
        palette.setBrush(QPalette::Base, QBrush(Qt::transparent));
        view->setPalette(palette);
    }
    // The page's bridge object; the container owns it. It serves only the main frame's
    // document that passed its page check (requestHandler()) and never had a sub-frame.
    m_bridge = m_bridgeFactory ? m_bridgeFactory(container, m_dialog) : nullptr;
    *api = m_bridge;
}

void KPivraDialogPage::browserCreated()
{
    if (m_browser && m_browser->webViewContainer())
        m_browser->webViewContainer()->disableScrollBar(true);
}

void KPivraDialogPage::loadFinished(bool ok)
{
    KPivraSession::postSampledEventIfRunning(QStringLiteral("ktovi_pivra_loadfinished"),
                                             {{QStringLiteral("result"), ok ? QStringLiteral("1") : QStringLiteral("0")}});
}

void KPivraDialogPage::takeVerdict(bool ok, const QUrl &url, const QString &extraInfo)
{
    KPIVRA_LOG(logtags::kpivraWebDialog::onRequestHandlerFinished) << ok << url.toString();
    if (ok || m_rejected)
        return;
    m_rejected = true;
    KPivraSession::postSampledEventIfRunning(QStringLiteral("ktovi_pivra_verifiefail"),
                                             {{QStringLiteral("url"), url.toString()}, {QStringLiteral("extra"), extraInfo}});
    // A rejected page postpones new pop-up requests.
    KPivraSession::postponeNewRequests();
    m_dialog->close();
}

QWebView *KPivraDialogPage::webView() const
{
    return m_browser ? m_browser->findChild<QWebView *>() : nullptr;
}
