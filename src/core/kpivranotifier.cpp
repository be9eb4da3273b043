#include "core/kpivranotifier.h"

#include "base/logstream.h"
#include "base/logtags.h"
#include "growth/sharednames.h"

#include <QSocketNotifier>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

std::unique_ptr<platform::AutoResetEvent> openArrivedEvent()
{
    return std::make_unique<platform::AutoResetEvent>(QLatin1String(sharednames::messageEvent));
}

} // namespace

KPivraNotifier::KPivraNotifier()
    : m_arrivedEvent(openArrivedEvent())
    , m_loopEvent(openArrivedEvent())
    , m_loopWatch(m_loopEvent->readinessNotifier(this))
{
    if (m_loopWatch)
        connect(m_loopWatch, &QSocketNotifier::activated, this, &KPivraNotifier::onEventReady);
    // The loop watches only once the thread runs, which also waits for the stop.
    connect(this, &QThread::started, this, [this] {
        m_running = true;
        updateLoopWatch();
    }, Qt::QueuedConnection);
}

KPivraNotifier::~KPivraNotifier()
{
    if (isRunning())
        stop();
}

void KPivraNotifier::stop()
{
    m_running = false;
    updateLoopWatch();
    m_stopping = true; // ends a wait for the block's lock, which watches no event
    m_stopEvent.set();
    if (wait(500))
        return;
    LogStream(logtags::kpivraNotifier::stop) << "terminate";
    terminate();
    wait();
}

void KPivraNotifier::setEligible(bool eligible)
{
    m_eligible = eligible;
    if (eligible && !m_listening.exchange(true))
        m_wakeEvent.set();
    updateLoopWatch();
}

void KPivraNotifier::updateLoopWatch()
{
    const bool watch = m_loopWatch && !m_loopWatchBroken && m_running && m_eligible && m_listening;
    if (m_loopWatch)
        m_loopWatch->setEnabled(watch);
    if (m_loopWatches.exchange(watch) != watch)
        m_wakeEvent.set();
}

void KPivraNotifier::onEventReady()
{
    switch (platform::AutoResetEvent::waitAny({m_loopEvent.get()}, 0)) {
    case 0:
        emit messageArrive();
        break;
    case platform::AutoResetEvent::WaitTimedOut:
        break; // another waiter took the set first
    default:
        m_loopWatchBroken = true; // the thread waits for the event again, and opens it anew
        updateLoopWatch();
        break;
    }
}

void KPivraNotifier::passOn()
{
    if (!m_listening.exchange(false))
        return;
    updateLoopWatch();
    m_passOnPending = true;
    m_wakeEvent.set();
}

void KPivraNotifier::takeWhenFree(tovi::KWinSharedMemory *block)
{
    m_takeRequest = block;
    m_wakeEvent.set();
}

// Tries the lock without waiting, again and again: a writer holds it for microseconds, and a
// waiting flock would not end when the thread is stopped. False when stopped meanwhile.
bool KPivraNotifier::serveTakeRequest()
{
    tovi::KWinSharedMemory *block = m_takeRequest.exchange(nullptr);
    if (!block)
        return true;
    QStringList messages;
    std::chrono::microseconds pause(firstTakePauseUs);
    for (int attempt = 0;; ++attempt) {
        if (m_stopping)
            return false;
        if (!m_eligible) {
            QMetaObject::invokeMethod(this, &KPivraNotifier::takeGivenUp, Qt::QueuedConnection);
            return true;
        }
        const messageblock::TakeResult result = messageblock::tryTake(*block, &messages);
        if (result != messageblock::TakeResult::LockBusy) {
            QMetaObject::invokeMethod(
                this, [this, result, messages] { emit blockTaken(result, messages); }, Qt::QueuedConnection);
            return true;
        }
        if (attempt < takeYields) {
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::microseconds(lastTakePauseUs));
        }
    }
}

void KPivraNotifier::announce()
{
    if (!m_eligible) {
        // Not for this process now: wake another one, and do not take the set back. An owner
        // that made the process eligible meanwhile found this thread still waiting and did
        // not wake it: then it goes on waiting.
        m_listening = false;
        if (m_eligible)
            m_listening = true;
        m_arrivedEvent->set();
    }
    QMetaObject::invokeMethod(this, &KPivraNotifier::messageArrive, Qt::QueuedConnection);
}

// Waits (unless stopped) and opens the event again; true when it is open. Each distinct
// problem is logged once.
bool KPivraNotifier::reopenArrivedEvent(int *retryMs)
{
    // A failed wait leaves no event behind.
    const platform::IpcError problem = m_arrivedEvent ? m_arrivedEvent->error() : platform::IpcError::SystemError;
    if (problem != m_loggedProblem) {
        LogStream(logtags::kpivraNotifier::run) << "cannot use the message event, trying again"
                                         << (m_arrivedEvent ? m_arrivedEvent->errorString() : QStringLiteral("wait failed"));
        m_loggedProblem = problem;
    }
    const int woken = platform::AutoResetEvent::waitAny({&m_stopEvent, &m_wakeEvent}, *retryMs);
    if (woken == 1)
        return serveTakeRequest(); // the pause starts again
    if (woken != platform::AutoResetEvent::WaitTimedOut)
        return false; // stopped (or the stop event itself is broken)
    *retryMs = std::min(*retryMs * 2, lastRetryMs);
    m_arrivedEvent = openArrivedEvent();
    if (!m_arrivedEvent->isValid())
        return true;
    LogStream(logtags::kpivraNotifier::run) << "message event open again";
    m_loggedProblem = platform::IpcError::None;
    *retryMs = firstRetryMs;
    m_passOnPending = false;
    m_listening = true;
    // Messages written meanwhile wait in the block, and their sets are lost.
    announce();
    return true;
}

void KPivraNotifier::run()
{
    if (!m_stopEvent.isValid() || !m_wakeEvent.isValid()) {
        LogStream(logtags::kpivraNotifier::run) << "wait failed" << m_stopEvent.errorString() << m_wakeEvent.errorString();
        return;
    }
    int retryMs = firstRetryMs;
    for (;;) {
        if (!m_arrivedEvent || !m_arrivedEvent->isValid()) {
            if (!reopenArrivedEvent(&retryMs))
                return;
            continue;
        }
        // While the owner's event loop watches the event, this thread leaves it alone.
        const int woken = m_listening && !m_loopWatches
                              ? platform::AutoResetEvent::waitAny({&m_stopEvent, &m_wakeEvent, m_arrivedEvent.get()})
                              : platform::AutoResetEvent::waitAny({&m_stopEvent, &m_wakeEvent});
        switch (woken) {
        case 0:
            return;
        case 1:
            if (m_passOnPending.exchange(false))
                m_arrivedEvent->set();
            if (!serveTakeRequest())
                return;
            break;
        case 2:
            announce();
            break;
        default:
            // Waiting again at once would fail again at once: open the event anew, with pauses.
            m_arrivedEvent.reset();
            break;
        }
    }
}
