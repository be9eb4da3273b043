#include "core/kpivra.h"

#include "core/kpivranotifier.h"
#include "core/kpivrasettings.h"
#include "core/logstream.h"
#include "growth/ktovifastticker.h"
#include "growth/ktoviproxy.h"
#include "growth/kwinsharedmemory.h"
#include "growth/messageblock.h"
#include "growth/sampling.h"
#include "growth/sharednames.h"
#include "host/hostplugininfo.h"
#include "host/hostswitchsettings.h"
#include "host/hosttelemetry.h"
#include "host/shellapplication.h"
#include "host/shellmainwindow.h"
#include "platform/foreground.h"
#include "platform/namedmutex.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

namespace {

KPivra *g_controller = nullptr;

// The sampling decision outlives controllers: -1 until decided, then 0 or 1.
int g_needCollect = -1;

KPivraSettings &settings()
{
    return KPivraSettings::current();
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

    connectHostSignals();
}

void KPivra::connectHostSignals()
{
    ShellApplication *app = ShellApplication::instance();
    if (!app)
        return;
    if (mainWindowShown()) {
        LogStream("KPivra::KPivra") << "send orvel launch immediately";
        LogStream("KPivra::onFirstMainwindowShown");
        sendOrvelLaunchEvent();
        return;
    }
    LogStream("KPivra::KPivra") << "send orvel launch delay";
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
    }
    invalidRequestTimer.reset();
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
    delete previous;
    g_controller = controller;
}

bool KPivra::eventFilter(QObject *, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::Wheel:
        lastInputEvent = event->type();
        break;
    default:
        break;
    }
    return false;
}

bool KPivra::dialogTranslucent()
{
    return settings().dialogTranslucent;
}

bool KPivra::enableHttpCache()
{
    return settings().enableHttpCache;
}

bool KPivra::enableVerify()
{
    return settings().enableVerify == 1;
}

int KPivra::maxCacheSize()
{
    return settings().maxCacheSize;
}

int KPivra::pivrapb()
{
    return settings().pivrapb;
}

bool KPivra::isNeedCollect()
{
    if (g_needCollect < 0) {
        const int base = settings().pivrapb;
        g_needCollect = sample(base, HostTelemetry::getUuid()) ? 1 : 0;
        LogStream("KPivra::isNeedCollect") << "probability" << base << "need collect" << g_needCollect;
    }
    return g_needCollect == 1;
}

bool KPivra::canRequest()
{
    if (!invalidRequestTimer)
        return true;
    const qint64 elapsed = invalidRequestTimer->elapsed();
    const bool result = elapsed > settings().invalidRequestDpostpone;
    LogStream("KPivra::canRequest") << "CanRequest(s):" << result << elapsed;
    return result;
}

void KPivra::resetInvalidReqResetElapsed()
{
    LogStream("KPivra::resetInvalidReqResetElapsed");
    if (!invalidRequestTimer)
        invalidRequestTimer = std::make_unique<QElapsedTimer>();
    invalidRequestTimer->restart();
}

void KPivra::onMessageArrive()
{
    if (const HostApplication *app = HostApplication::instance()) {
        const HostSwitchSettings *switches = app->switchSettings();
        if (switches && !switches->querySwitch(QStringLiteral("type.scene_recommend"), true)) {
            LogStream("KPivra::onMessageArrive") << "disable by zvomisc";
            return;
        }
    }

    const bool foreground = platform::isForegroundProcess();
    const bool shown = mainWindowShown();
    if (!foreground || !shown) {
        const int reason = !shown ? (foreground ? 1 : 0) : 2;
        LogStream("KPivra::onMessageArrive") << "is not foregroundProcess or not mainwin visible" << reason;
        if (isNeedCollect()) {
            HostTelemetry::postGeneralEvent(QStringLiteral("ktovi_pivra_ignoremsg"),
                                            {{QStringLiteral("pb"), QString::number(settings().pivrapb)},
                                             {QStringLiteral("resaon"), QString::number(reason)}},
                                            0, 0, 1, true);
        }
        return;
    }

    if (messageList.size() > settings().maxMessageSize) {
        messageList.clear();
        LogStream("KPivra::onMessageArrive") << "messageList size limit";
    }
    messageMemory = tovi::KWinSharedMemory::open(QLatin1String(sharednames::messageBlock));
    messageList += messageblock::take(*messageMemory);
    LogStream("KPivra::onMessageArrive") << "current msg list:" << messageList.join(QLatin1Char(';'));
    if (!messageList.isEmpty())
        showTips();
}

void KPivra::showTips()
{
    const bool postponed = invalidRequestTimer && !canRequest();
    if (!settings().enableDialog || postponed) {
        LogStream("KPivra::showTips") << "can not show tips";
        messageList.clear();
    }
    // Delivery to the main window's pop-up comes with the dialog registry; until then the
    // messages stay pending.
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
    LogStream("KPivra::sendOrvelLaunchEvent");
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
    if (!ticker->compareAndSet(sharednames::activityCell, 1, 0))
        return;
    ticker->lock();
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
    LogStream("KPivra::onFirstMainwindowShown");
    sendOrvelLaunchEvent();
}

void KPivra::onMainWindowSplashFinished()
{
    LogStream("KPivra::onMainWindowSplashFinished");
    sendOrvelLaunchEvent();
}

void KPivra::postReport(const QVariantMap &report)
{
    KToviProxy::report(report);
}
