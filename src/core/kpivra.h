#pragma once

#include "base/kpivrasession.h"
#include "dialog/kpivradialogregistry.h"
#include "dialog/kpivrawebdialog.h"
#include "growth/messageblock.h"
#include "platform/ipcerror.h"

#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class KPivraNotifier;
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
// counts usage, follows the host's main-window signals, sends the usage reports and keeps the
// registry of its pop-ups, whose pages get their bridge objects from bridgeFactory(). It is the
// session that the dialogs, the bridge and the network layer ask for sampling, settings and the
// postponement of requests.
class KPivra : public QObject, public KPivraSession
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
    // Makes the plug-in's bridge object for a pop-up's page; the controller's registry hands it
    // to each pop-up it creates.
    static KPivraWebDialog::BridgeFactory bridgeFactory();

    bool eventFilter(QObject *watched, QEvent *event) override;

    void showTips();
    void sendOrvelLaunchEvent();

    // The controller's pop-ups: the parent pop-up of each main window and those pages open.
    KPivraDialogRegistry &dialogRegistry() { return registry; }

    // State that tests and diagnostics look at.
    int lastInputEventType() const { return lastInputEvent; }
    bool holdsCheckRole() const { return checkTimer != nullptr; }
    // The messages taken and not yet handed to a page: those that the current main window's
    // parent pop-up holds for its page, then those kept here while there is no main window.
    QStringList pendingMessages() const;
    const KPivraNotifier *messageNotifier() const { return notifier.get(); }
    // Whether the gates let this process take messages now: remote switch, foreground, main window.
    bool mayTakeMessages() const;

public slots:
    void onCheckTimout();
    void onUseTimeout();
    void onMessageArrive();
    void onFirstMainwindowShown(ShellMainWindow *mw);
    void onMainWindowSplashFinished();
    void onNotifyGeneralRecommendActionMsg(const QString &actionMsg);
    void onNotifyGuideLoginFinished(const QString &action, const QString &reason);

private:
    // What an intake ran into: a busy lock, or a failure of the block's lock or of the block,
    // with its code.
    struct IntakeProblem
    {
        messageblock::TakeResult result = messageblock::TakeResult::Taken;
        bool ofTheLock = false;
        platform::IpcError error = platform::IpcError::None;
    };

    void scheduleEligibilityCheck();
    void checkEligibility();
    void takeMessages(bool announced);
    void onBlockTaken(messageblock::TakeResult result, const QStringList &taken);
    void acceptTaken(bool announced, messageblock::TakeResult result, const QStringList &taken);
    void onTakeGivenUp();
    bool isNewIntakeProblem(const IntakeProblem &problem);
    void refuseAnnouncement();
    int pendingCount() const;
    void dropPendingMessages();
    void startCheckTimer();
    void connectHostSignals();
    void postReport(const QVariantMap &report);

    int lastInputEvent = 0;
    QTimer *useTimer = nullptr;
    QTimer *checkTimer = nullptr;
    std::unique_ptr<KToviFastTicker> ticker;
    std::unique_ptr<platform::NamedMutex> checkMutex;
    std::unique_ptr<KPivraNotifier> notifier;
    std::unique_ptr<tovi::KWinSharedMemory> messageMemory;
    QStringList messageList; // taken, not yet handed to a parent pop-up: kept while there is no main window
    bool launchSent = false;
    KPivraDialogRegistry registry;

    bool mayTakeMessagesBefore = false; // at the last eligibility check
    bool eligibilityCheckQueued = false;
    bool takeHandedOn = false; // the notifier takes the block: leave it alone
    bool handedOnAnnounced = false;
    bool takeAgain = false; // an intake came meanwhile
    bool againAnnounced = false;
    IntakeProblem loggedIntakeProblem; // the last one logged, so that each is logged once
};
