#pragma once

#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class KPivraNotifier;
class KPivraWebDialog;
class KToviFastTicker;
class QTimer;
class ShellMainWindow;

namespace platform {
class NamedMutex;
}
namespace tovi {
class KWinSharedMemory;
}

// The plug-in's controller, one per process: it takes the growth service's messages, watches
// the application for user input, elects through a cross-process mutex the one process that
// counts usage, follows the host's main-window signals and sends the usage reports.
class KPivra : public QObject
{
    Q_OBJECT
public:
    KPivra();
    ~KPivra() override;

    // The process-wide controller, or null before the host's first ordinary message and after
    // its exit query.
    static KPivra *instance();
    // Replaces the process-wide controller (null removes it); only the exports call this.
    static void replaceInstance(KPivra *controller);

    bool eventFilter(QObject *watched, QEvent *event) override;

    // Settings shared with the dialogs and the network layer.
    static bool dialogTranslucent();
    static bool enableHttpCache();
    static bool enableVerify();
    static int maxCacheSize();
    static int pivrapb();

    // Whether this device posts data-collection events; decided once per process.
    bool isNeedCollect();
    // False while the postponement after an invalid request runs.
    bool canRequest();
    void resetInvalidReqResetElapsed();

    void showTips();
    void sendOrvelLaunchEvent();

    // Dialog registry: the parent pop-up of each main window, and pop-ups that pages open by id.
    // The parent pop-up is created on the first call for a main window, which still returns null.
    // Removing and clearing close the pop-ups at once and delete them from the event loop, so
    // that a page's call that closes its own pop-up finishes first.
    KPivraWebDialog *getParentWebDialog();
    QString createWebDialog(const QVariantMap &args);
    KPivraWebDialog *getWebDialog(const QString &id);
    void removeWebDialog(KPivraWebDialog *dialog);
    void clearWebDialogs();
    // Has the configuration centre tell the parent pop-up's page when the module's data
    // change. Needs the parent pop-up: a call that creates it adds no watch.
    void addWatchCfxModule(qint64 moduleId);

    // State that tests and diagnostics look at.
    int lastInputEventType() const { return lastInputEvent; }
    bool holdsCheckRole() const { return checkTimer != nullptr; }
    QStringList pendingMessages() const { return messageList; }
    const KPivraNotifier *messageNotifier() const { return notifier.get(); }
    // Whether the gates let this process take messages now: remote switch, foreground, main window.
    bool mayTakeMessages() const;

    // Pauses between attempts to take the message block's lock while another process holds it.
    static constexpr int firstLockRetryMs = 5;
    static constexpr int lastLockRetryMs = 200;

public slots:
    void onCheckTimout();
    void onUseTimeout();
    void onMessageArrive();
    void onJsReady();
    void onFirstMainwindowShown(ShellMainWindow *mw);
    void onMainWindowSplashFinished();
    void onNotifyGeneralRecommendActionMsg(const QString &actionMsg);
    void onNotifyGuideLoginFinished(const QString &action, const QString &reason);

private:
    void scheduleEligibilityCheck();
    void checkEligibility();
    void takeMessages(bool announced);
    void retryTakeMessages();
    void refuseAnnouncement();
    void startCheckTimer();
    void connectHostSignals();
    void postReport(const QVariantMap &report);
    QString parentPageUrl() const;

    int lastInputEvent = 0;
    QTimer *useTimer = nullptr;
    QTimer *checkTimer = nullptr;
    std::unique_ptr<KToviFastTicker> ticker;
    std::unique_ptr<platform::NamedMutex> checkMutex;
    std::unique_ptr<KPivraNotifier> notifier;
    std::unique_ptr<tovi::KWinSharedMemory> messageMemory;
    QStringList messageList;
    QMap<ShellMainWindow *, QPointer<KPivraWebDialog>> parentDialogs;
    std::unique_ptr<QElapsedTimer> invalidRequestTimer;
    bool launchSent = false;
    QMap<QString, QPointer<KPivraWebDialog>> webDialogs;

    bool mayTakeMessagesBefore = false; // at the last eligibility check
    bool eligibilityCheckQueued = false;
    QTimer *lockRetryTimer = nullptr;
    int lockRetryMs = firstLockRetryMs;
    bool retryAnnounced = false;
    QString intakeProblem; // the last one logged, so that each is logged once
};
