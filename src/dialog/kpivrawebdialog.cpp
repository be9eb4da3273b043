#include "dialog/kpivrawebdialog.h"

#include "base/kpivrasession.h"
#include "base/logstream.h"
#include "base/logtags.h"
#include "dialog/kpivradialogeventrelay.h"
#include "dialog/kpivradialogpage.h"
#include "dialog/kpivradialogplacement.h"
#include "dialog/kpivradialogshape.h"
#include "host/hoststyle.h"

#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebPage>

#include <algorithm>
#include <utility>

namespace {

// How long a closed dialog outlives its closing. Qt WebKit finishes on its own timers what the
// page's last answers and events started; a page deleted before that, from the event loop's next
// round, stays in memory for good (some 100 KiB a page).
constexpr int closedDialogGraceMs = 20;

// Without a controller the plug-in's settings count as off.
bool dialogTranslucent()
{
    return KPivraSession::current() && KPivraSession::dialogTranslucent();
}

} // namespace

class KPivraWebDialog::Private
{
public:
    explicit Private(KPivraWebDialog *dialog)
        : placement(dialog)
        , page(dialog)
        , relay(dialog, page)
    {
    }

    KPivraDialogPlacement placement;
    KPivraDialogPage page;
    KPivraDialogEventRelay relay;
    KPivraDialogShape *shape = nullptr; // a translucent dialog's only; a child of the dialog
    bool jsReady = false;
    QStringList infoList;
    bool holdsMessages = false;
    QStringList heldMessages; // oldest first
};

KPivraWebDialog::KPivraWebDialog(QWidget *parent)
    : QWidget(parent)
    , d(std::make_unique<Private>(this))
{
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    resize(HostStyle::dpiScaledSize(369, 50));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    d->relay.trackMainWindow();
    if (dialogTranslucent()) {
        setAttribute(Qt::WA_TranslucentBackground);
        d->shape = new KPivraDialogShape(this);
        connect(&d->page, &KPivraDialogPage::webKitPageMade, d->shape, &KPivraDialogShape::followRepaintsOf);
    }
    d->placement.placeAtMainWindow();

    KPivraSession::postSampledEventIfRunning(QStringLiteral("ktovi_pivra_cratedialog"));
}

KPivraWebDialog::~KPivraWebDialog()
{
    d->relay.stopTrackingMainWindow();
}

void KPivraWebDialog::setUrl(const QString &url)
{
    d->page.setUrl(url);
}

QString KPivraWebDialog::url() const
{
    return d->page.url();
}

void KPivraWebDialog::setUseOffScreenRendering(bool offScreen)
{
    d->page.setUseOffScreenRendering(offScreen);
}

bool KPivraWebDialog::useOffScreenRendering() const
{
    return d->page.useOffScreenRendering();
}

void KPivraWebDialog::setBridgeFactory(BridgeFactory factory)
{
    d->page.setBridgeFactory(std::move(factory));
}

void KPivraWebDialog::initWebview()
{
    d->page.createBrowser();
}

bool KPivraWebDialog::isJsReady() const
{
    return d->jsReady;
}

QStringList KPivraWebDialog::infoList() const
{
    return d->infoList;
}

void KPivraWebDialog::setHoldsMessagesForPage(bool holds)
{
    d->holdsMessages = holds;
    if (!holds)
        dropHeldMessages();
}

void KPivraWebDialog::deliverMessages(const QStringList &oldestFirst)
{
    if (!d->holdsMessages)
        return;
    if (!d->jsReady) {
        d->heldMessages += oldestFirst;
        return;
    }
    QStringList newestFirst = oldestFirst;
    std::reverse(newestFirst.begin(), newestFirst.end());
    d->relay.relayMessages(newestFirst);
}

QStringList KPivraWebDialog::heldMessages() const
{
    return d->heldMessages;
}

void KPivraWebDialog::dropHeldMessages()
{
    d->heldMessages.clear();
}

ShellBrowserWidget *KPivraWebDialog::browserWidget() const
{
    return d->page.browser();
}

const KPivraRequestHandler *KPivraWebDialog::requestHandler() const
{
    return d->page.requestHandler();
}

QWebPage *KPivraWebDialog::webPage() const
{
    return d->page.webPage();
}

QString KPivraWebDialog::originalTabType() const
{
    return d->relay.originalTabType();
}

QRect KPivraWebDialog::avatarGeometry() const
{
    return d->placement.avatarGeometry();
}

int KPivraWebDialog::mainWindowState() const
{
    return d->placement.mainWindowState();
}

void KPivraWebDialog::adjustGeometry(const QRect &rect)
{
    d->placement.adjustGeometry(rect);
}

void KPivraWebDialog::resizeForPage(const QSize &size)
{
    d->placement.resizeForPage(size);
    d->page.setViewportSize(size);
    if (d->shape)
        d->shape->scheduleUpdate();
}

// Installed on the main window only; the main window handles its events as usual.
bool KPivraWebDialog::eventFilter(QObject *, QEvent *event)
{
    d->relay.relayMainWindowEvent(event);
    return false;
}

void KPivraWebDialog::onCreateSucceeded(ShellBrowserWidget *browser)
{
    d->page.takeBrowser(browser);
}

void KPivraWebDialog::onCreatingApi(WebViewContainer *webview, QObject **api)
{
    d->page.makeBridge(webview, api);
}

void KPivraWebDialog::onBrowserCreated()
{
    d->page.browserCreated();
}

void KPivraWebDialog::onLoadedFinished(bool bOk)
{
    d->page.loadFinished(bOk);
}

void KPivraWebDialog::onTabChanged(ShellTab *newTab)
{
    d->relay.relayTabChange(newTab);
}

void KPivraWebDialog::onMsgArrive(const QStringList &msgList)
{
    d->relay.relayMessages(msgList);
}

void KPivraWebDialog::onJsReady()
{
    d->jsReady = true;
    emit jsReady();
    if (d->holdsMessages)
        d->relay.relayMessages(std::exchange(d->heldMessages, {}));
}

void KPivraWebDialog::setVisible(bool visible)
{
    if (visible && !d->page.mayShow()) {
        LogStream(logtags::kpivraWebDialog::setVisible) << "can not set visible";
        KPivraSession::postSampledEventIfRunning(QStringLiteral("ktovi_pivra_setvisiblefail"));
        return;
    }
    raise();
    QWidget::setVisible(visible);
}

void KPivraWebDialog::onRequestHandlerFinished(bool bOk, const QUrl &url, const QString &extraInfo)
{
    d->page.takeVerdict(bOk, url, extraInfo);
}

void KPivraWebDialog::onCfxConfigurationChange(qlonglong projectId, qlonglong moduleId)
{
    const char *const tag = logtags::kpivraWebDialog::onCfxConfigurationChange;
    LogStream{tag};
    d->relay.logNotification(tag, "CfxConfigurationChange");
    emit cfxConfigurationChanged(projectId, moduleId);
}

void KPivraWebDialog::onNotifyGeneralRecommendActionMsg(const QString &actionMsg)
{
    const char *const tag = logtags::kpivraWebDialog::onNotifyGeneralRecommendActionMsg;
    LogStream{tag};
    d->relay.logNotification(tag, "GeneralRecommendationActionMsg");
    emit generalRecommendActionMsgArrived(actionMsg);
}

void KPivraWebDialog::onNotifyGuideLoginFinished(const QString &action, const QString &reason)
{
    const char *const tag = logtags::kpivraWebDialog::onNotifyGuideLoginFinished;
    LogStream(tag) << "action" << action << "reason" << reason;
    d->relay.logNotification(tag, "GuideLoginFinished");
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
    d->relay.relayMouseLeave();
    QWidget::leaveEvent(event);
}

void KPivraWebDialog::paintEvent(QPaintEvent *event)
{
    if (!d->page.useOffScreenRendering()) {
        QWidget::paintEvent(event);
        return;
    }
    // A nearly transparent fill rather than none: a fully transparent window would let mouse
    // input fall through to whatever lies below the off-screen page.
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 1));
}
