#include "platform/autoresetevent.h"

#include "platform/autoresetevent_p.h"
#include "win32support.h"

#include <QDeadlineTimer>

#include <vector>

namespace platform {

const std::size_t AutoResetEvent::Private::maxWaitedEvents = MAXIMUM_WAIT_OBJECTS;

bool AutoResetEvent::Private::openUnnamed()
{
    handle.event.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    return handle.event.isValid()
           || win32::failWithLastError(&failure, "cannot create the event", QStringLiteral("(unnamed)"));
}

bool AutoResetEvent::Private::openNamed(const QString &objectPath)
{
    handle.event.reset(CreateEventW(nullptr, FALSE, FALSE, win32::wide(objectPath).c_str()));
    return handle.event.isValid()
           || win32::failWithLastError(&failure, "cannot create the event", objectPath);
}

void AutoResetEvent::Private::close()
{
    handle.event.reset();
}

bool AutoResetEvent::Private::isOpen() const
{
    return handle.event.isValid();
}

// An event is no descriptor: its sets are waited for on a thread.
QSocketNotifier *AutoResetEvent::Private::readinessNotifier(QObject *) const
{
    return nullptr;
}

bool AutoResetEvent::Private::set()
{
    return SetEvent(handle.event.get());
}

// WaitForMultipleObjects reports the lowest signalled index and resets only that event. The
// wait is alertable, so asynchronous procedure calls queued to this thread run; it then
// waits again for the rest of the time.
int AutoResetEvent::Private::waitAny(std::initializer_list<AutoResetEvent *> events, int timeoutMs)
{
    std::vector<HANDLE> handles;
    handles.reserve(events.size());
    for (const AutoResetEvent *event : events)
        handles.push_back(event->d->handle.event.get());

    const QDeadlineTimer deadline = timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever)
                                                  : QDeadlineTimer(timeoutMs);
    for (;;) {
        const qint64 left = deadline.remainingTime();
        const DWORD result = WaitForMultipleObjectsEx(DWORD(handles.size()), handles.data(), FALSE,
                                                      left < 0 ? INFINITE : DWORD(left), TRUE);
        if (result == WAIT_IO_COMPLETION)
            continue;
        if (result == WAIT_TIMEOUT)
            return WaitTimedOut;
        if (result >= WAIT_OBJECT_0 && result < WAIT_OBJECT_0 + handles.size())
            return int(result - WAIT_OBJECT_0);
        return WaitFailed;
    }
}

} // namespace platform
