#include "platform/namedmutex.h"

#include "platform/ipcnamespace.h"
#include "platform/namedmutex_p.h"

namespace platform {

NamedMutex::NamedMutex(const QString &name)
    : d(std::make_unique<Private>())
{
    QString error;
    const QString objectPath = ipcObjectPath(name, "mutex", &error);
    if (objectPath.isEmpty())
        d->failure.set(IpcError::NameRefused, error);
    else
        d->open(objectPath);
}

NamedMutex::~NamedMutex()
{
    if (isValid())
        d->close();
}

bool NamedMutex::isValid() const
{
    return d->isOpen();
}

IpcError NamedMutex::error() const
{
    return d->failure.error;
}

QString NamedMutex::errorString() const
{
    return d->failure.errorString;
}

bool NamedMutex::tryLock()
{
    return isValid() && d->tryLock();
}

bool NamedMutex::lock()
{
    return isValid() && d->lock();
}

bool NamedMutex::unlock()
{
    return isValid() && d->unlock();
}

} // namespace platform
