#include "host/hostasyncscheduler.h"

#include "host/hostasynctask.h"

#include <QRunnable>
#include <QThreadPool>

#include <memory>

namespace {

// Runs one task on the pool; the pool deletes the runnable, which deletes the task.
class TaskRunnable : public QRunnable
{
public:
    explicit TaskRunnable(HostAsyncTask *task)
        : m_task(task)
    {
    }

    void run() override { m_task->run(); }

private:
    std::unique_ptr<HostAsyncTask> m_task;
};

} // namespace

HostAsyncScheduler::HostAsyncScheduler(QObject *parent)
    : QObject(parent)
    , m_pool(new QThreadPool(this))
{
}

HostAsyncScheduler::~HostAsyncScheduler()
{
    m_pool->waitForDone();
}

void HostAsyncScheduler::submit(HostAsyncTask *task)
{
    if (task)
        m_pool->start(new TaskRunnable(task));
}

bool HostAsyncScheduler::waitForDone(int msecs)
{
    return m_pool->waitForDone(msecs);
}
