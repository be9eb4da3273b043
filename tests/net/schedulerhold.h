#pragma once

#include <QByteArray>
#include <QSemaphore>

// `content` with blanks after it, so that its check runs on the host's task scheduler (and
// waits for a hold) rather than in place.
QByteArray checkedOnTheScheduler(const QByteArray &content);

// Keeps every thread of the host's task scheduler busy, so that tasks submitted meanwhile wait
// until release() (or the end of the hold).
class SchedulerHold
{
public:
    SchedulerHold();
    ~SchedulerHold();

    // Whether all threads were taken.
    bool engaged() const { return m_engaged; }
    void release();

private:
    QSemaphore m_started;
    QSemaphore m_open;
    int m_threads = 0;
    bool m_engaged = false;
    bool m_released = false;
};
