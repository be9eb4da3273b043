/*
 * Wraps a Win32 auto-reset event, named or unnamed, and waits on several at once. Both
 * constructors use Private::create(), which leaves a handle or an error text; a refused name skips
 * it and keeps the reason from ipcObjectPath. set() and waitAny() test the handle first, so an
 * event that was not created fails there.
 */
#include "platform/autoresetevent.h"

#include "platform/ipcnamespace.h"
#include "win32support.h"

#include <QDeadlineTimer>

#include <vector>

namespace platform {

class AutoResetEvent::Private
{
public:
    void create(const wchar_t *name, const QString &printable)
    {
        // The first FALSE makes the event auto-reset, so one signal releases one wait; the second
        // starts it unsignalled.
        event.reset(CreateEventW(nullptr, FALSE, FALSE, name));
        if (!event.isValid())
            error = win32::systemError("cannot create the event", printable);
    }

    win32::Handle event;
    QString error;
};

AutoResetEvent::AutoResetEvent()
    : d(std::make_unique<Private>())
{
    d->create(nullptr, QStringLiteral("(unnamed)"));
}

AutoResetEvent::AutoResetEvent(const QString &name)
    : d(std::make_unique<Private>())
{
    const QString objectName = ipcObjectPath(name, "event", &d->error);
    if (!objectName.isEmpty())
        d->create(win32::wide(objectName).c_str(), objectName);
}

AutoResetEvent::~AutoResetEvent() = default;

bool AutoResetEvent::isValid() const
{
    return d->event.isValid();
}

QString AutoResetEvent::errorString() const
{
    return d->error;
}

bool AutoResetEvent::set()
{
    return isValid() && SetEvent(d->event.get());
}

// WaitForMultipleObjects reports the lowest signalled index and resets only that event. The
// wait is alertable, so asynchronous procedure calls queued to this thread run; it then
// waits again for the rest of the time.
int AutoResetEvent::waitAny(std::initializer_list<AutoResetEvent *> events, int timeoutMs)
{
    std::vector<HANDLE> handles;
    handles.reserve(events.size());
    for (const AutoResetEvent *event : events) {
        if (!event || !event->isValid())
            return WaitFailed;
        handles.push_back(event->d->event.get());
    }
    // The system call takes from one to MAXIMUM_WAIT_OBJECTS handles.
    if (handles.empty() || handles.size() > MAXIMUM_WAIT_OBJECTS)
        return WaitFailed;

    const QDeadlineTimer deadline = timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever)
                                                  : QDeadlineTimer(timeoutMs);
    for (;;) {
        // Taken anew each round: a 500 ms wait interrupted after 200 ms goes on for about 300 ms.
        // A Forever deadline gives -1, which becomes INFINITE.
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
