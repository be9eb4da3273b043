/*
 * Fills the host's scheduler with as many blocking tasks as the machine's ideal thread count. Each
 * task reports on m_started as it begins and then waits on m_open, for which release() hands out
 * one permit per task.
 */
#include "schedulerhold.h"

#include "host/hostapplication.h"
#include "host/hostasyncscheduler.h"
#include "host/hostasynctask.h"
#include "net/kpivrarequesthandler.h"

#include <QThread>

namespace {

class BlockingTask : public HostAsyncTask
{
public:
    BlockingTask(QSemaphore &started, QSemaphore &open)
        : m_started(started)
        , m_open(open)
    {
    }

    void run() override
    {
        m_started.release();
        m_open.acquire();
    }

private:
    QSemaphore &m_started;
    QSemaphore &m_open;
};

} // namespace

SchedulerHold::SchedulerHold()
    : m_threads(QThread::idealThreadCount())
{
    HostAsyncScheduler *scheduler = HostApplication::instance()->asyncScheduler();
    for (int i = 0; i < m_threads; ++i)
        scheduler->submit(new BlockingTask(m_started, m_open));
    // Takes all the permits or none: if even one task has not begun within 30 seconds, engaged()
    // stays false.
    m_engaged = m_started.tryAcquire(m_threads, 30000);
}

SchedulerHold::~SchedulerHold()
{
    // The tasks refer to this object's semaphores, so they are let go and given time to end before
    // the members are destroyed.
    release();
    HostApplication::instance()->asyncScheduler()->waitForDone(30000);
}

void SchedulerHold::release()
{
    if (m_released)
        return;
    m_released = true;
    m_open.release(m_threads);
}

QByteArray checkedOnTheScheduler(const QByteArray &content)
{
    // One blank more than the limit makes even empty content too long for it.
    return content + QByteArray(KPivraRequestHandler::checkedInPlaceLimit + 1, ' ');
}
