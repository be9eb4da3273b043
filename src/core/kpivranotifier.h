#pragma once

#include "growth/messageblock.h"
#include "platform/autoresetevent.h"

#include <QStringList>
#include <QThread>

#include <atomic>
#include <memory>

class QSocketNotifier;

namespace tovi {
class KWinSharedMemory;
}

// Waits for the growth service's message event and turns each wake-up into messageArrive() on
// the thread that owns the notifier. While this process may take messages, that thread's own
// event loop watches the event where the system allows it (one wake instead of two); otherwise
// the notifier's thread waits for it and queues the signal. Sets that happen before the signal
// may fold into one; the reader takes the whole block each time, so nothing is lost.
//
// The event is consumed by whichever process wakes first. A process that may not take
// messages hands each set it consumed on to the others and stops waiting for sets until it
// may take messages again, so it never swallows another process's wake-up and refusing
// processes do not wake each other in turn. An event that cannot be opened (or breaks) is
// opened again with a growing pause, and a reopening counts as a set: text may be waiting.
//
// An owner that found the message block's lock busy hands the take to this thread, which
// waits for the lock in place of the owner's, so that the owner's thread never waits for it
// and the take follows the writer's release within microseconds.
class KPivraNotifier : public QThread
{
    Q_OBJECT
public:
    KPivraNotifier();
    ~KPivraNotifier() override;

    // Ends the thread: sets the stop event, waits up to 500 ms, then terminates it.
    void stop();

    // Whether this process may take messages now (it may, until told otherwise). While it may
    // not, a set it consumes is handed on at once, and it stops waiting for sets.
    void setEligible(bool eligible);
    // For a set that was consumed but refused after all: hands it on to the other processes
    // and stops waiting for sets until setEligible(true). Nothing when it waits for none.
    void passOn();
    bool isWaitingForSets() const { return m_listening; }
    // Takes the message block on this thread (messageblock::tryTake) as soon as its lock is
    // free; the result comes as blockTaken(), or takeGivenUp() when this process may no longer
    // take messages first. Until then the owner leaves the block alone. A stop ends the wait.
    void takeWhenFree(tovi::KWinSharedMemory *block);

    // Pauses between attempts to open the message event.
    static constexpr int firstRetryMs = 250;
    static constexpr int lastRetryMs = 8000;
    // Attempts at a busy lock that only yield the processor, before the pauses between them
    // grow from firstTakePauseUs to lastTakePauseUs.
    static constexpr int takeYields = 64;
    static constexpr int firstTakePauseUs = 20;
    static constexpr int lastTakePauseUs = 1000;

signals:
    void messageArrive();
    // Both queued to the thread that owns the notifier.
    void blockTaken(messageblock::TakeResult result, const QStringList &messages);
    void takeGivenUp();

protected:
    void run() override;

private:
    bool reopenArrivedEvent(int *retryMs);
    void announce();
    bool serveTakeRequest();
    // On the owner's thread: lets its event loop watch the event exactly while the process may
    // take messages and waits for sets, and tells the thread whether to leave the event out.
    void updateLoopWatch();
    void onEventReady();

    platform::AutoResetEvent m_stopEvent;
    platform::AutoResetEvent m_wakeEvent; // the owner changed what the thread waits for
    std::unique_ptr<platform::AutoResetEvent> m_arrivedEvent; // used by the thread only
    // The owner's thread's own open of the event and its loop's watch of it, null where there
    // is none; a watch that broke is left to the thread.
    std::unique_ptr<platform::AutoResetEvent> m_loopEvent;
    QSocketNotifier *m_loopWatch = nullptr;
    bool m_loopWatchBroken = false;
    bool m_running = false; // between the thread's start and stop()
    std::atomic<bool> m_loopWatches{false}; // the thread leaves the event out meanwhile
    std::atomic<bool> m_eligible{true};
    std::atomic<bool> m_listening{true};
    std::atomic<bool> m_passOnPending{false};
    std::atomic<bool> m_stopping{false};
    std::atomic<tovi::KWinSharedMemory *> m_takeRequest{nullptr};
    platform::IpcError m_loggedProblem = platform::IpcError::None; // the thread's last logged one, so that each is logged once
};
