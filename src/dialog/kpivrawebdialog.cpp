#include "dialog/kpivrawebdialog.h"

#include "base/durablestorage.h"
#include "base/kpivrasession.h"
#include "base/kpivrasettings.h"
#include "base/logstream.h"
#include "host/hostlog.h"
#include "host/hoststyle.h"
#include "host/shellapplication.h"
#include "host/shellbrowsercreator.h"
#include "host/shellbrowserfactory.h"
#include "host/shellbrowserwidget.h"
#include "host/shellheaderbar.h"
#include "host/shellmainwindow.h"
#include "host/shellpluginwidget.h"
#include "host/shelltab.h"
#include "host/shelltabbar.h"
#include "host/webviewcontainer.h"
#include "net/kpivranetworkaccessmgr.h"
#include "net/kpivrarequesthandler.h"
#include "platform/compositing.h"

#include <QBitmap>
#include <QCoreApplication>
#include <QPainter>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>
#include <QWebFrame>
#include <QWebPage>
#include <QWebSettings>
#include <QWebView>
#include <QWindowStateChangeEvent>

#include <utility>

namespace {

const QString browserName = QStringLiteral("korvel_tovi_web_dialog");
// The fixed identifier under which the host knows the pop-ups' off-screen browser.
const QString offScreenBrowserId = QStringLiteral("E8CFC5BB-2C9B-4D05-BBE3-96E8A327BCCF");
const char avatarListProperty[] = "__korvelstartpage_avatar_list__";
// How long a closed dialog outlives its closing. Qt WebKit finishes on its own timers what the
// page's last answers and events started; a page deleted before that, from the event loop's next
// round, stays in memory for good (some 100 KiB a page).
constexpr int closedDialogGraceMs = 20;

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

QString tabTypeName(ShellTab *tab)
{
    if (!tab || !tab->subPage())
        return QString();
    return ShellPluginWidget::convertWidgetType(tab->subPage());
}

QRect globalGeometry(const QWidget *widget)
{
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

// The avatar that one of the host's start pages shows in `mainWindow`: the first widget of the
// start pages' shared list that belongs to that window, or null.
QWidget *startPageAvatar(ShellMainWindow *mainWindow)
{
    const QVariant list = QCoreApplication::instance()->property(avatarListProperty);
    if (!list.canConvert<QVariantList>())
        return nullptr;
    const QVariantList entries = list.toList();
    for (const QVariant &entry : entries) {
        auto *widget = qobject_cast<QWidget *>(entry.value<QObject *>());
        if (widget && ShellApplication::findRelatedMainWindow(widget) == mainWindow)
            return widget;
    }
    return nullptr;
}

} // namespace

KPivraWebDialog::KPivraWebDialog(QWidget *parent)
    : QWidget(parent)
    , m_layout(new QVBoxLayout(this))
{
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    resize(HostStyle::dpiScaledSize(369, 50));
    m_layout->setContentsMargins(0, 0, 0, 0);

    trackMainWindow();
    if (dialogTranslucent()) {
        setAttribute(Qt::WA_TranslucentBackground);
        followCompositing();
    }
    placeAtMainWindow();

    KPivraSession::postSampledEventIfRunning(QStringLiteral("ktovi_pivra_cratedialog"));
}

KPivraWebDialog::~KPivraWebDialog()
{
    if (ShellMainWindow *mainWindow = relatedMainWindow())
        mainWindow->removeEventFilter(this);
    // The browser goes with the dialog's children, and a page still loading then reports an
    // aborted load; this dialog is no longer there to hear it.
    if (m_browser)
        m_browser->disconnect(this);
}

void KPivraWebDialog::setUrl(const QString &url)
{
    m_url = url;
}

QString KPivraWebDialog::url() const
{
    return m_url;
}

void KPivraWebDialog::setUseOffScreenRendering(bool offScreen)
{
    m_useOffScreenRendering = offScreen;
    writeHostLog(QStringLiteral("UseOffScreenRendering: %1").arg(offScreen ? 1 : 0));
}

bool KPivraWebDialog::useOffScreenRendering() const
{
    return m_useOffScreenRendering;
}

void KPivraWebDialog::setBridgeFactory(BridgeFactory factory)
{
    m_bridgeFactory = std::move(factory);
}

void KPivraWebDialog::initWebview()
{
    m_browserCreator = std::make_unique<ShellBrowserCreator>();
    connect(m_browserCreator.get(), &ShellBrowserCreator::createSucceeded, this,
            &KPivraWebDialog::onCreateSucceeded);

    // The off-screen browser is used only when the registry switch agrees with the caller.
    if (m_useOffScreenRendering) {
        const std::unique_ptr<QSettings> key = DurableStorage::readRegistryKey(KPivraSettings::registryKeyPath());
        m_useOffScreenRendering = key && key->value(QStringLiteral("webviewosr_enable"), false).toBool();
        writeHostLog(QStringLiteral("OpenCefOsrByReg: %1").arg(m_useOffScreenRendering ? 1 : 0));
    }

    if (m_useOffScreenRendering) {
        writeHostLog(QStringLiteral("initWebview with CustomOsr type"));
        createShellBrowserWidget(this, m_browserCreator.get(), ShellBrowserType::CustomOsr,
                                 offScreenBrowserId, browserName, 0);
    } else {
        writeHostLog(QStringLiteral("initWebview with Custom type"));
        fetchPageEarly();
        createShellBrowserWidget(this, m_browserCreator.get(), ShellBrowserType::Custom,
                                 QUuid::createUuid().toString(), browserName, 0);
    }
}

bool KPivraWebDialog::isJsReady() const
{
    return m_jsReady;
}

QStringList KPivraWebDialog::infoList() const
{
    return m_infoList;
}

ShellBrowserWidget *KPivraWebDialog::browserWidget() const
{
    return m_browser;
}

const KPivraRequestHandler *KPivraWebDialog::requestHandler() const
{
    return m_requestHandler.get();
}

QString KPivraWebDialog::originalTabType() const
{
    return m_originalTabType;
}

QRect KPivraWebDialog::avatarGeometry() const
{
    ShellMainWindow *mainWindow = relatedMainWindow();
    if (!mainWindow || !mainWindow->headerBar())
        return QRect();

    QWidget *avatar = mainWindow->headerBar()->avatarWidget();
    // With the header's avatar hidden, a start page may be showing its own.
    if (!avatar || !avatar->isVisible())
        avatar = startPageAvatar(mainWindow);
    return avatar && avatar->isVisible() ? globalGeometry(avatar) : QRect();
}

int KPivraWebDialog::mainWindowState() const
{
    const ShellMainWindow *mainWindow = relatedMainWindow();
    return mainWindow ? static_cast<int>(mainWindow->windowState()) : 0;
}

void KPivraWebDialog::adjustGeometry(const QRect &rect)
{
    if (!relatedMainWindow())
        return;
    m_placedByPage = true;
    setGeometry(rect);
}

void KPivraWebDialog::resizeForPage(const QSize &size)
{
    setFixedSize(size);
    if (!m_placedByPage)
        keepInsideMainWindowTopRight();
    // A hidden widget hears of its new size only when shown, and so would the page: lay the
    // browser out now and hand the page its viewport.
    m_layout->setGeometry(rect());
    if (QWebView *view = m_browser ? m_browser->findChild<QWebView *>() : nullptr)
        view->page()->setViewportSize(size);
    if (m_shapeTimer)
        m_shapeTimer->start();
}

void KPivraWebDialog::followCompositing()
{
    // Repaints come in bursts; the shape follows once per burst.
    m_shapeTimer = new QTimer(this);
    m_shapeTimer->setSingleShot(true);
    m_shapeTimer->setInterval(20);
    connect(m_shapeTimer, &QTimer::timeout, this, &KPivraWebDialog::updateShape);
    connect(platform::CompositingMonitor::instance(), &platform::CompositingMonitor::compositingChanged,
            m_shapeTimer, qOverload<>(&QTimer::start));
    if (!platform::CompositingMonitor::instance()->isCompositing())
        m_shapeTimer->start();
}

void KPivraWebDialog::updateShape()
{
    // With a compositing manager the transparent margins blend; without one they would be
    // painted black, so the window takes the shape of what the page draws.
    QWebView *view = m_browser ? m_browser->findChild<QWebView *>() : nullptr;
    if (platform::CompositingMonitor::instance()->isCompositing() || !view) {
        clearMask();
        return;
    }
    QImage image(size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    view->page()->mainFrame()->render(&painter);
    painter.end();
    const QRegion drawn(QBitmap::fromImage(image.createAlphaMask(Qt::ThresholdAlphaDither)));
    // An empty mask would mean no mask at all: keep a single pixel instead.
    setMask(drawn.isEmpty() ? QRegion(0, 0, 1, 1) : drawn);
    // What the cut-away margins uncover of the main window is painted again at once; the
    // window system may leave the dialog's old pixels there until then.
    if (ShellMainWindow *mainWindow = relatedMainWindow())
        mainWindow->update(QRect(mainWindow->mapFromGlobal(pos()), size()));
}

bool KPivraWebDialog::eventFilter(QObject *, QEvent *event)
{
    // Main-window moves, resizes, hides and state changes are signalled for the page; the main
    // window handles them as usual.
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
        emit mainWindowGeometryChanged(event->type());
        break;
    case QEvent::Hide:
        emit mainWindowHidden();
        break;
    case QEvent::WindowStateChange:
        emit mainWindowStateChanged(static_cast<int>(static_cast<QWindowStateChangeEvent *>(event)->oldState()),
                                    mainWindowState());
        break;
    default:
        break;
    }
    return false;
}

void KPivraWebDialog::onCreateSucceeded(ShellBrowserWidget *browser)
{
    if (!browser)
        return;
    m_browser = browser;

    if (!m_useOffScreenRendering) {
        if (dialogTranslucent())
            browser->setAttribute(Qt::WA_TranslucentBackground);
        browser->setProperty("isForceUseQtWebView", true);
        writeHostLog(QStringLiteral("browser setProperty isForceUseQtWebView"));
    }

    // Connected before the start-up URL is handed over: the browser may ask for its bridge
    // object from within setStartupUrl().
    connect(browser, &ShellBrowserWidget::creatingApi, this, &KPivraWebDialog::onCreatingApi);
    connect(browser, &ShellBrowserWidget::browserCreated, this, &KPivraWebDialog::onBrowserCreated);
    connect(browser, &ShellBrowserWidget::loadFinished, this, &KPivraWebDialog::onLoadedFinished);
    // What the page writes to its console, and its uncaught errors, for whoever reads the log.
    connect(browser, &ShellBrowserWidget::consoleMessage, this,
            [](const QString &message, int lineNumber, const QString &sourceId) {
                LogStream("KPivraWebDialog::onConsoleMessage")
                    << sourceId + QLatin1Char(':') + QString::number(lineNumber) << message;
            });
    browser->setStartupUrl(m_url);

    m_layout->addWidget(browser);
}

// The page's network access, made before the browser so that the page's request goes out
// while the host makes the browser; the page's first request takes that reply over.
void KPivraWebDialog::fetchPageEarly()
{
    m_networkManager = makeNetworkManager();
    const ShellApplication *app = ShellApplication::instance();
    m_networkManager->fetchPageEarly(QUrl(m_url), app ? app->browserExtraHeaders() : QVariantMap(),
                                     app ? app->browserUserAgent() : QString());
}

KPivraNetworkAccessMgr *KPivraWebDialog::makeNetworkManager()
{
    auto *manager = new KPivraNetworkAccessMgr(nullptr, nullptr, this);
    if (verifyEnabled()) {
        m_requestHandler = std::make_shared<KPivraRequestHandler>();
        connect(m_requestHandler.get(), &KPivraRequestHandler::finished, this,
                &KPivraWebDialog::onRequestHandlerFinished);
        manager->setRequestHandler(m_requestHandler);
    }
    return manager;
}

void KPivraWebDialog::onCreatingApi(WebViewContainer *webview, QObject **api)
{
    if (!webview)
        return;
    // A Qt WebKit page loads through the plug-in's own network access, which holds fetched
    // pages and scripts back until their signatures have passed. An off-screen browser keeps
    // the host's.
    auto *webKitView = qobject_cast<QWebView *>(webview->webView());
    KPivraNetworkAccessMgr *manager = std::exchange(m_networkManager, nullptr);
    if (webKitView && webKitView->page()) {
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
            LogStream("KPivraWebDialog::onCreatingApi") << "disableVerify";
        }
        manager->setBrowser(m_browser, webview);
        webKitView->page()->setNetworkAccessManager(manager);
        if (m_shapeTimer)
            connect(webKitView->page(), &QWebPage::repaintRequested, m_shapeTimer, qOverload<>(&QTimer::start));
    } else if (manager) {
        // No Qt WebKit page to take the early reply: nothing of it is checked or shown.
        delete manager;
        m_requestHandler.reset();
    }
    // A transparent page base, so that a translucent pop-up stays see-through where the page
    // draws nothing.
    if (QWidget *view = webview->webView()) {
        QPalette palette = view->palette();
        palette.setBrush(QPalette::Base, QBrush(Qt::transparent));
        view->setPalette(palette);
    }
    // The page's bridge object; the container owns it. It serves only the main frame's
    // document that passed its page check (requestHandler()) and never had a sub-frame.
    m_bridge = m_bridgeFactory ? m_bridgeFactory(webview, this) : nullptr;
    *api = m_bridge;
}

void KPivraWebDialog::onBrowserCreated()
{
    if (m_browser && m_browser->webViewContainer())
        m_browser->webViewContainer()->disableScrollBar(true);
}

void KPivraWebDialog::onLoadedFinished(bool bOk)
{
    KPivraSession::postSampledEventIfRunning(QStringLiteral("ktovi_pivra_loadfinished"),
                                               {{QStringLiteral("result"), bOk ? QStringLiteral("1") : QStringLiteral("0")}});
}

void KPivraWebDialog::onTabChanged(ShellTab *newTab)
{
    ShellMainWindow *mainWindow = ShellApplication::findRelatedMainWindow(newTab);
    if (!mainWindow || !mainWindow->tabBar())
        return;
    emit tabChanged(tabTypeName(newTab), tabTypeName(mainWindow->tabBar()->lastCurrentTab()));
}

void KPivraWebDialog::onMsgArrive(const QStringList &msgList)
{
    emit messagesArrived(msgList);
    emit messagesForPage(msgList);
}

void KPivraWebDialog::onJsReady()
{
    m_jsReady = true;
    emit jsReady();
}

void KPivraWebDialog::setVisible(bool visible)
{
    if (visible && m_requestHandler && m_requestHandler->pendingCount() > 0) {
        LogStream("KPivraWebDialog::setVisible") << "can not set visible";
        KPivraSession::postSampledEventIfRunning(QStringLiteral("ktovi_pivra_setvisiblefail"));
        return;
    }
    raise();
    QWidget::setVisible(visible);
}

void KPivraWebDialog::onRequestHandlerFinished(bool bOk, const QUrl &url, const QString &extraInfo)
{
    KPIVRA_LOG("KPivraWebDialog::onRequestHandlerFinished") << bOk << url.toString();
    if (bOk || m_rejected)
        return;
    m_rejected = true;
    KPivraSession::postSampledEventIfRunning(QStringLiteral("ktovi_pivra_verifiefail"),
                                               {{QStringLiteral("url"), url.toString()}, {QStringLiteral("extra"), extraInfo}});
    // A rejected page postpones new pop-up requests.
    KPivraSession::postponeNewRequests();
    close();
}

void KPivraWebDialog::onCfxConfigurationChange(qlonglong projectId, qlonglong moduleId)
{
    LogStream("KPivraWebDialog::onCfxConfigurationChange");
    if (m_bridge)
        LogStream("KPivraWebDialog::onCfxConfigurationChange") << "notify CfxConfigurationChange";
    else
        LogStream("KPivraWebDialog::onCfxConfigurationChange")
            << "jsapi is null, can not notify CfxConfigurationChange";
    emit cfxConfigurationChanged(projectId, moduleId);
}

void KPivraWebDialog::onNotifyGeneralRecommendActionMsg(const QString &actionMsg)
{
    LogStream("KPivraWebDialog::onNotifyGeneralRecommendActionMsg");
    if (m_bridge)
        LogStream("KPivraWebDialog::onNotifyGeneralRecommendActionMsg") << "notify GeneralRecommendationActionMsg";
    else
        LogStream("KPivraWebDialog::onNotifyGeneralRecommendActionMsg")
            << "jsapi is null, can not notify GeneralRecommendationActionMsg";
    emit generalRecommendActionMsgArrived(actionMsg);
}

void KPivraWebDialog::onNotifyGuideLoginFinished(const QString &action, const QString &reason)
{
    LogStream("KPivraWebDialog::onNotifyGuideLoginFinished") << "action" << action << "reason" << reason;
    if (m_bridge)
        LogStream("KPivraWebDialog::onNotifyGuideLoginFinished") << "notify GuideLoginFinished";
    else
        LogStream("KPivraWebDialog::onNotifyGuideLoginFinished")
            << "jsapi is null, can not notify GuideLoginFinished";
    emit guideLoginFinished(action, reason);
}

void KPivraWebDialog::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    // Deleted once the grace has passed, instead of from the event loop's next round.
    if (testAttribute(Qt::WA_DeleteOnClose)) {
        setAttribute(Qt::WA_DeleteOnClose, false);
        QTimer::singleShot(closedDialogGraceMs, this, &QObject::deleteLater);
    }
}

void KPivraWebDialog::leaveEvent(QEvent *event)
{
    // Only the Qt WebKit page wants to hear that the mouse left the pop-up.
    if (!m_useOffScreenRendering) {
        if (!m_bridge)
            LogStream("KPivraWebDialog::leaveEvent") << "jsapi is null, can not notify leaveEvent";
        emit mouseLeft();
    }
    QWidget::leaveEvent(event);
}

void KPivraWebDialog::paintEvent(QPaintEvent *event)
{
    if (!m_useOffScreenRendering) {
        QWidget::paintEvent(event);
        return;
    }
    // A nearly transparent fill rather than none: a fully transparent window would let mouse
    // input fall through to whatever lies below the off-screen page.
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 1));
}

ShellMainWindow *KPivraWebDialog::relatedMainWindow() const
{
    return ShellApplication::findRelatedMainWindow(const_cast<KPivraWebDialog *>(this));
}

void KPivraWebDialog::trackMainWindow()
{
    ShellMainWindow *mainWindow = relatedMainWindow();
    if (!mainWindow)
        return;
    mainWindow->installEventFilter(this);
    if (ShellTabBar *tabBar = mainWindow->tabBar()) {
        m_originalTabType = tabTypeName(tabBar->currentTab());
        connect(tabBar, &ShellTabBar::currentTabChanged, this, &KPivraWebDialog::onTabChanged);
    }
}

void KPivraWebDialog::keepInsideMainWindowTopRight()
{
    const ShellMainWindow *mainWindow = relatedMainWindow();
    if (!mainWindow)
        return;
    const QPoint topRight = mainWindow->mapToGlobal(mainWindow->rect().topRight());
    move(topRight.x() - width() + 1, topRight.y());
}

void KPivraWebDialog::placeAtMainWindow()
{
    const ShellMainWindow *mainWindow = relatedMainWindow();
    if (!mainWindow)
        return;
    setGeometry(QRect(mainWindow->mapToGlobal(mainWindow->rect().topRight()), size()));
}
