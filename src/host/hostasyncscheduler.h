#pragma once

#include "host/hostexport.h"

#include <QObject>

class HostAsyncTask;
class QThreadPool;

// Runs submitted tasks on a thread pool.
class HOSTRUNTIME_API HostAsyncScheduler : public QObject
{
    Q_OBJECT
public:
    explicit HostAsyncScheduler(QObject *parent = nullptr);
    ~HostAsyncScheduler() override;

    // Takes ownership; the task runs once and is then deleted.
    void submit(HostAsyncTask *task);
    // Waits until every submitted task has finished; false on timeout.
    bool waitForDone(int msecs = -1);

private:
    QThreadPool *m_pool;
};
