#include "platform/namedmutex.h"

#include "platform/ipcnamespace.h"
#include "win32support.h"

namespace platform {

// A Win32 mutex: recursive for its owning thread, and abandoned (then taken by the next
// waiter) when that thread or its process ends while owning it.
class NamedMutex::Private
{
public:
    win32::Handle mutex;
    QString error;
};

NamedMutex::NamedMutex(const QString &name)
    : d(std::make_unique<Private>())
{
    const QString objectName = ipcObjectPath(name, "mutex", &d->error);
    if (objectName.isEmpty())
        return;
    d->mutex.reset(CreateMutexW(nullptr, FALSE, win32::wide(objectName).c_str()));
    if (!d->mutex.isValid())
        d->error = win32::systemError("cannot create the mutex", objectName);
}

NamedMutex::~NamedMutex() = default;

bool NamedMutex::isValid() const
{
    return d->mutex.isValid();
}

QString NamedMutex::errorString() const
{
    return d->error;
}

namespace {

// An abandoned mutex is owned by the waiter that the wait reports it to.
bool acquire(HANDLE mutex, DWORD timeoutMs)
{
    const DWORD result = WaitForSingleObject(mutex, timeoutMs);
    return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}

} // namespace

bool NamedMutex::tryLock()
{
    return isValid() && acquire(d->mutex.get(), 0);
}

bool NamedMutex::lock()
{
    return isValid() && acquire(d->mutex.get(), INFINITE);
}

bool NamedMutex::unlock()
{
    return isValid() && ReleaseMutex(d->mutex.get());
}

} // namespace platform
