#pragma once

#include "platform/ipcerror.h"

#include <QString>

#include <memory>

namespace platform {

// A mutex shared by every process of this user that opens the same name.
// Ownership belongs to a thread and is recursive for it. When the owning process dies
// while holding it, the next waiter acquires it: an abandoned mutex counts as acquired.
// Two objects of the same name in one process are the same mutex.
//
// POSIX: the mutex is a flock() on a file (docs/ipc.md), which the kernel drops when the
// holding process dies, so abandonment means the death of a process. A thread that exits
// while owning the mutex is not detected: the mutex stays owned by that vanished thread
// until the last object of that name in the process is destroyed.
//
// Windows: a Win32 mutex (CreateMutexW); a thread that ends while owning it abandons it too.
class NamedMutex
{
public:
    explicit NamedMutex(const QString &name);
    ~NamedMutex();
    NamedMutex(const NamedMutex &) = delete;
    NamedMutex &operator=(const NamedMutex &) = delete;

    bool isValid() const;
    // Why the object could not be opened.
    IpcError error() const;
    QString errorString() const;

    // Zero-wait attempt; true when the calling thread owns the mutex afterwards.
    bool tryLock();
    // Waits without time limit; false only when the mutex is not valid.
    bool lock();
    // Releases one level of ownership; false when the calling thread does not own it.
    bool unlock();

    class Private;

private:
    std::unique_ptr<Private> d;
};

} // namespace platform
