#include "platform/autoresetevent.h"

#include "platform/autoresetevent_p.h"
#include "platform/ipcnamespace.h"

namespace platform {

AutoResetEvent::AutoResetEvent()
    : d(std::make_unique<Private>())
{
    d->openUnnamed();
}

AutoResetEvent::AutoResetEvent(const QString &name)
    : d(std::make_unique<Private>())
{
    QString error;
    const QString objectPath = ipcObjectPath(name, "event", &error);
    if (objectPath.isEmpty())
        d->failure.set(IpcError::NameRefused, error);
    else
        d->openNamed(objectPath);
}

AutoResetEvent::~AutoResetEvent()
{
    if (isValid())
        d->close();
}

bool AutoResetEvent::isValid() const
{
    return d->isOpen();
}

IpcError AutoResetEvent::error() const
{
    return d->failure.error;
}

QString AutoResetEvent::errorString() const
{
    return d->failure.errorString;
}

bool AutoResetEvent::set()
{
    return isValid() && d->set();
}

int AutoResetEvent::waitAny(std::initializer_list<AutoResetEvent *> events, int timeoutMs)
{
    if (events.size() == 0 || events.size() > Private::maxWaitedEvents)
        return WaitFailed;
    for (const AutoResetEvent *event : events) {
        if (!event || !event->isValid())
            return WaitFailed;
    }
    return Private::waitAny(events, timeoutMs);
}

QSocketNotifier *AutoResetEvent::readinessNotifier(QObject *parent) const
{
    return isValid() ? d->readinessNotifier(parent) : nullptr;
}

} // namespace platform
