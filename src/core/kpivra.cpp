#include "core/kpivra.h"

#include "base/kpivrasettings.h"
#include "base/kpivraswitches.h"
#include "base/logstream.h"
#include "base/logtags.h"
#include "core/kpivranotifier.h"
#include "dialog/kpivrawebdialog.h"
#include "growth/ktovifastticker.h"
#include "growth/ktoviproxy.h"
#include "growth/kwinsharedmemory.h"
#include "growth/messageblock.h"
#include "growth/sharednames.h"
#include "host/hostplugininfo.h"
#include "host/hostswitchsettings.h"
#include "host/shellapplication.h"
#include "host/shellmainwindow.h"
#include "host/shellprocesshost.h"
#include "jsapi/kpivrajsapi.h"
#include "platform/foreground.h"
#include "platform/namedmutex.h"

#include <QCoreApplication>
#include <QEvent>
#include <QScopeGuard>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <tuple>
#include <utility>

namespace {

KPivra *g_controller = nullptr;

KPivraSettings &settings()
{
    return KPivraSettings::current();
}

// The host's remote switch for pop-ups, asked for every message; on without switch settings.
bool remoteSwitchOn()
{
    return KPivraSwitches::query(QStringLiteral("type.scene_recommend"), true);
}

// The current main window counts as shown when it is visible and more than half opaque.
bool mainWindowShown()
{
    const ShellMainWindow *window = ShellApplication::currentMainWindow();
    return window && window->isVisible() && window->windowOpacity() > 0.5;
}

} // namespace

KPivra::KPivra()
{
    HostPluginInfo::collectRunInfoByModuleName(QStringLiteral("kpivra"));
    settings().readFromRegistry();

    notifier = std::make_unique<KPivraNotifier>();
    connect(notifier.get(), &KPivraNotifier::messageArrive, this, &KPivra::onMessageArrive);
    connect(notifier.get(), &KPivraNotifier::blockTaken, this, &KPivra::onBlockTaken);
    connect(notifier.get(), &KPivraNotifier::takeGivenUp, this, &KPivra::onTakeGivenUp);
    notifier->start(QThread::InheritPriority);

    useTimer = new QTimer(this);
    connect(useTimer, &QTimer::timeout, this, &KPivra::onUseTimeout);

    ticker = std::make_unique<KToviFastTicker>(QLatin1String(sharednames::tickCounter));

    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);

    checkMutex = std::make_unique<platform::NamedMutex>(QLatin1String(sharednames::checkMutex));
    if (checkMutex->tryLock())
        startCheckTimer();

    useTimer->start(settings().checkUseTimerInterval);

    registry.setBridgeFactory(bridgeFactory());

    connectHostSignals();
    // Text that waits in the block is taken once the host may take messages: now, or when
    // it comes to the foreground and shows its main window.
    if (const HostSwitchSettings *switches = KPivraSwitches::settings())
        connect(switches, &HostSwitchSettings::switchChange, this, &KPivra::scheduleEligibilityCheck);
    scheduleEligibilityCheck();
}

void KPivra::connectHostSignals()
{
    ShellApplication *app = ShellApplication::instance();
    if (!app)
        return;
    connect(app, &ShellApplication::notifyGeneralRecommendActionMsg, this, &KPivra::onNotifyGeneralRecommendActionMsg);
    if (ShellProcessHost *processHost = ShellApplication::processHost())
        connect(processHost, &ShellProcessHost::notifyGuideLoginFinished, this, &KPivra::onNotifyGuideLoginFinished);
    if (mainWindowShown()) {
        LogStream(logtags::kpivra::KPivra) << "send orvel launch immediately";
        LogStream{logtags::kpivra::onFirstMainwindowShown};
        sendOrvelLaunchEvent();
        return;
    }
    LogStream(logtags::kpivra::KPivra) << "send orvel launch delay";
    connect(app, &ShellApplication::firstMainwindowShown, this, &KPivra::onFirstMainwindowShown);
    if (ShellMainWindow *window = ShellApplication::currentMainWindow())
        connect(window, &ShellMainWindow::mainWindowSplashFinished, this, &KPivra::onMainWindowSplashFinished);
}

KPivra::~KPivra()
{
    // The notifier is stopped even when the application object is already gone: a thread
    // still running when its QThread is deleted would abort the host.
    notifier->stop();
    if (QCoreApplication *app = QCoreApplication::instance()) {
        app->removeEventFilter(this);
        checkMutex->unlock();
        registry.clearWebDialogs();
    }
    messageList.clear();
    messageMemory.reset();
    notifier.reset();
    checkMutex.reset(); // releases it if still held
    ticker.reset();
}

KPivra *KPivra::instance()
{
    return g_controller;
}

void KPivra::replaceInstance(KPivra *controller)
{
    KPivra *previous = g_controller;
    g_controller = nullptr;
    KPivraSession::setCurrent(nullptr);
    KPivraDialogRegistry::setCurrent(nullptr);
    delete previous;
    g_controller = controller;
    KPivraSession::setCurrent(controller);
    KPivraDialogRegistry::setCurrent(controller ? &controller->registry : nullptr);
}

KPivraWebDialog::BridgeFactory KPivra::bridgeFactory()
{
    return [](WebViewContainer *container, KPivraWebDialog *dialog) -> QObject * {
        return new KPivraJsApi(container, dialog);
    };
}

bool KPivra::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::Wheel:
        lastInputEvent = event->type();
        break;
    case QEvent::Show:
    case QEvent::Hide:
        if (watched->isWidgetType() && static_cast<QWidget *>(watched)->isWindow())
            scheduleEligibilityCheck();
        break;
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
    case QEvent::ApplicationStateChange:
        scheduleEligibilityCheck();
        break;
    default:
        break;
    }
    return false;
}

bool KPivra::mayTakeMessages() const
{
    return remoteSwitchOn() && platform::isForegroundProcess() && mainWindowShown();
}

// Looked at once the events that change it have been handled, however many there were.
void KPivra::scheduleEligibilityCheck()
{
    if (eligibilityCheckQueued)
        return;
    eligibilityCheckQueued = true;
    QMetaObject::invokeMethod(this, &KPivra::checkEligibility, Qt::QueuedConnection);
}

void KPivra::checkEligibility()
{
    eligibilityCheckQueued = false;
    // The main window counts as shown only when more than half opaque: follow its opacity too.
    if (const ShellMainWindow *window = ShellApplication::currentMainWindow()) {
        if (QWindow *handle = window->windowHandle())
            connect(handle, &QWindow::opacityChanged, this, &KPivra::scheduleEligibilityCheck, Qt::UniqueConnection);
    }
    const bool may = mayTakeMessages();
    notifier->setEligible(may);
    const bool becameEligible = may && !mayTakeMessagesBefore;
    mayTakeMessagesBefore = may;
    if (becameEligible)
        takeMessages(false);
}

// A refused announcement is handed on to the other host processes (the notifier then waits
// for no further sets until this process may take messages again): the text stays in the
// block for one of them, or for this process once it may.
void KPivra::onMessageArrive()
{
    if (!remoteSwitchOn()) {
        LogStream(logtags::kpivra::onMessageArrive) << "disable by zvomisc";
        refuseAnnouncement();
        return;
    }

    const bool foreground = platform::isForegroundProcess();
    const bool shown = mainWindowShown();
    if (!foreground || !shown) {
        const int reason = !shown ? (foreground ? 1 : 0) : 2;
        LogStream(logtags::kpivra::onMessageArrive) << "is not foregroundProcess or not mainwin visible" << reason;
        postSampledEvent(QStringLiteral("ktovi_pivra_ignoremsg"), {{QStringLiteral("resaon"), QString::number(reason)}});
        refuseAnnouncement();
        return;
    }
    takeMessages(true);
}

// Takes the block's text without ever waiting for its lock on this thread: while another
// process holds the lock, the notifier's thread waits for it and takes the text (onBlockTaken).
// An intake that was not announced (the host has just become eligible) logs only text it found.
void KPivra::takeMessages(bool announced)
{
    if (takeHandedOn) {
        // The notifier's take may have read the block before the text of this intake came.
        takeAgain = true;
        againAnnounced = againAnnounced || announced;
        return;
    }
    // The block stays mapped from the first take on; tryTake() follows a peer that grows it.
    if (!messageMemory)
        messageMemory = std::make_unique<tovi::KWinSharedMemory>(QLatin1String(sharednames::messageBlock));
    QStringList taken;
    const messageblock::TakeResult result = messageblock::tryTake(*messageMemory, &taken);
    if (result == messageblock::TakeResult::LockBusy) {
        handedOnAnnounced = announced;
        if (isNewIntakeProblem({result}))
            LogStream(logtags::kpivra::onMessageArrive) << "message block locked by another process, trying again";
        takeHandedOn = true;
        notifier->takeWhenFree(messageMemory.get());
        return;
    }
    acceptTaken(announced, result, taken);
}

void KPivra::onBlockTaken(messageblock::TakeResult result, const QStringList &taken)
{
    takeHandedOn = false;
    acceptTaken(handedOnAnnounced, result, taken);
    if (std::exchange(takeAgain, false))
        takeMessages(std::exchange(againAnnounced, false));
}

void KPivra::acceptTaken(bool announced, messageblock::TakeResult result, const QStringList &taken)
{
    if (result == messageblock::TakeResult::Failed) {
        // Logged once; the next announcement opens the block and its lock afresh and may
        // succeed.
        if (isNewIntakeProblem({result, !messageMemory->hasLock(), messageMemory->error()}))
            LogStream(logtags::kpivra::onMessageArrive) << "cannot open the message block" << messageMemory->errorString();
        messageMemory.reset();
        return;
    }
    loggedIntakeProblem = {}; // none now: the next one is logged
    if (!announced && taken.isEmpty())
        return;

    // Announcements fold and an intake may find the block empty: only new messages make room.
    if (!taken.isEmpty() && pendingCount() > settings().maxMessageSize) {
        dropPendingMessages();
        LogStream(logtags::kpivra::onMessageArrive) << "messageList size limit";
    }
    messageList += taken;
    KPIVRA_LOG(logtags::kpivra::onMessageArrive) << "current msg list:" << pendingMessages().join(QLatin1Char(';'));
    if (pendingCount() > 0)
        showTips();
}

// True when an intake runs into another problem than the last one logged; the caller then logs it.
bool KPivra::isNewIntakeProblem(const IntakeProblem &problem)
{
    const auto key = [](const IntakeProblem &p) { return std::tie(p.result, p.ofTheLock, p.error); };
    const bool isNew = key(problem) != key(loggedIntakeProblem);
    loggedIntakeProblem = problem;
    return isNew;
}

// No longer eligible while the lock was busy: the text is for another process now.
void KPivra::onTakeGivenUp()
{
    takeHandedOn = false;
    takeAgain = false;
    againAnnounced = false;
    loggedIntakeProblem = {};
    refuseAnnouncement();
}

// Whatever the last eligibility check found, the next one that finds this process eligible
// looks at the block again.
void KPivra::refuseAnnouncement()
{
    mayTakeMessagesBefore = false;
    notifier->passOn();
}

void KPivra::showTips()
{
    const bool postponed = !canRequest();
    if (!settings().enableDialog || postponed) {
        LogStream(logtags::kpivra::showTips) << "can not show tips";
        dropPendingMessages();
        return;
    }
    // Without a main window the messages wait here for a later showTips().
    if (KPivraWebDialog *dialog = registry.ensureParentDialog(ShellApplication::currentMainWindow()))
        dialog->deliverMessages(std::exchange(messageList, {}));
}

QStringList KPivra::pendingMessages() const
{
    const KPivraWebDialog *dialog = registry.parentWebDialog(ShellApplication::currentMainWindow());
    return dialog ? dialog->heldMessages() + messageList : messageList;
}

int KPivra::pendingCount() const
{
    const KPivraWebDialog *dialog = registry.parentWebDialog(ShellApplication::currentMainWindow());
    return messageList.size() + (dialog ? dialog->heldMessages().size() : 0);
}

void KPivra::dropPendingMessages()
{
    messageList.clear();
    if (KPivraWebDialog *dialog = registry.parentWebDialog(ShellApplication::currentMainWindow()))
        dialog->dropHeldMessages();
}

void KPivra::startCheckTimer()
{
    if (checkTimer)
        return;
    checkTimer = new QTimer(this);
    checkTimer->start(settings().countUseTimerInterval);
    connect(checkTimer, &QTimer::timeout, this, &KPivra::onCheckTimout);
}

void KPivra::sendOrvelLaunchEvent()
{
    if (!mainWindowShown() || launchSent)
        return;
    LogStream{logtags::kpivra::sendOrvelLaunchEvent};
    launchSent = true;
    postReport({{QStringLiteral("action"), QStringLiteral("orvelLaunch")}});
}

void KPivra::onUseTimeout()
{
    if (!checkTimer && checkMutex->tryLock())
        startCheckTimer();
    if (lastInputEvent != 0) {
        lastInputEvent = 0;
        postReport({{QStringLiteral("action"), QStringLiteral("heartBeat_forward")},
                    {QStringLiteral("app"), QCoreApplication::applicationName()}});
    }
}

void KPivra::onCheckTimout()
{
    // The counter's lock is taken without waiting, so that a process stopped inside it cannot
    // hold up this thread; the ticker's own operations below take it again, recursively. When
    // it is busy the flag stays raised for the next check.
    platform::NamedMutex counterLock(QLatin1String(sharednames::tickCounter) + QLatin1String(sharednames::blockLockSuffix));
    if (!counterLock.tryLock())
        return;
    const auto releaseCounterLock = qScopeGuard([&] { counterLock.unlock(); });
    if (!ticker->compareAndSet(sharednames::activityCell, 1, 0) || !ticker->lock())
        return;
    const int interval = checkTimer->interval();
    const int n = interval > 0 ? settings().orveluseReportInteval / interval : 0;
    const int consumed = ticker->get(sharednames::consumedFlagsCell, 0);
    const bool reportDue = consumed >= n - 1;
    if (reportDue)
        ticker->set(sharednames::consumedFlagsCell, 0);
    else
        ticker->add(sharednames::consumedFlagsCell, 1);
    ticker->unlock();

    if (reportDue) {
        postReport({{QStringLiteral("action"), QStringLiteral("heartBeat")},
                    {QStringLiteral("type"), QStringLiteral("orveluse")},
                    {QStringLiteral("interval"), settings().orveluseReportInteval / 1000},
                    {QStringLiteral("app"), QCoreApplication::applicationName()}});
    }
}

void KPivra::onFirstMainwindowShown(ShellMainWindow *)
{
    LogStream{logtags::kpivra::onFirstMainwindowShown};
    sendOrvelLaunchEvent();
}

void KPivra::onMainWindowSplashFinished()
{
    LogStream{logtags::kpivra::onMainWindowSplashFinished};
    sendOrvelLaunchEvent();
}

void KPivra::onNotifyGeneralRecommendActionMsg(const QString &actionMsg)
{
    LogStream{logtags::kpivra::onNotifyGeneralRecommendActionMsg};
    if (KPivraWebDialog *dialog = registry.parentDialogToNotify()) {
        LogStream(logtags::kpivra::onNotifyGeneralRecommendActionMsg) << "notify GeneralRecommendationActionMsg";
        dialog->onNotifyGeneralRecommendActionMsg(actionMsg);
    } else {
        LogStream(logtags::kpivra::onNotifyGeneralRecommendActionMsg) << "not notify GeneralRecommendationActionMsg";
    }
}

void KPivra::onNotifyGuideLoginFinished(const QString &action, const QString &reason)
{
    LogStream(logtags::kpivra::onNotifyGuideLoginFinished) << "action" << action << "reason" << reason;
    if (KPivraWebDialog *dialog = registry.parentDialogToNotify()) {
        LogStream(logtags::kpivra::onNotifyGuideLoginFinished) << "notify GuideLoginFinished";
        dialog->onNotifyGuideLoginFinished(action, reason);
    } else {
        LogStream(logtags::kpivra::onNotifyGuideLoginFinished) << "not notify GuideLoginFinished";
    }
}

void KPivra::postReport(const QVariantMap &report)
{
    KToviProxy::report(report);
}
