#include "platform/namedmutex.h"

#include "platform/namedmutex_p.h"
#include "win32support.h"

// A Win32 mutex: recursive for its owning thread, and abandoned (then taken by the next
// waiter) when that thread or its process ends while owning it.

namespace platform {

namespace {

// An abandoned mutex is owned by the waiter that the wait reports it to.
bool acquire(HANDLE mutex, DWORD timeoutMs)
{
    const DWORD result = WaitForSingleObject(mutex, timeoutMs);
    return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}

} // namespace

bool NamedMutex::Private::open(const QString &objectPath)
{
    handle.mutex.reset(CreateMutexW(nullptr, FALSE, win32::wide(objectPath).c_str()));
    return handle.mutex.isValid()
           || win32::failWithLastError(&failure, "cannot create the mutex", objectPath);
}

void NamedMutex::Private::close()
{
    handle.mutex.reset();
}

bool NamedMutex::Private::isOpen() const
{
    return handle.mutex.isValid();
}

bool NamedMutex::Private::tryLock()
{
    return acquire(handle.mutex.get(), 0);
}

bool NamedMutex::Private::lock()
{
    return acquire(handle.mutex.get(), INFINITE);
}

bool NamedMutex::Private::unlock()
{
    return ReleaseMutex(handle.mutex.get());
}

} // namespace platform
