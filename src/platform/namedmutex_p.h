#pragma once

// The inside of a NamedMutex: the state that namedmutex.cpp keeps for every backend, and the
// backend's half (posix/, win32/), which makes only the system calls.

#include "nativehandles.h" // the backend's, by the include path that CMake gives
#include "platform/ipcerror.h"
#include "platform/namedmutex.h"

namespace platform {

class NamedMutex::Private
{
public:
    // The backend's half, on an open mutex but for open().
    bool open(const QString &objectPath); // creates the mutex or opens the existing one
    void close();
    bool isOpen() const;
    bool tryLock();
    bool lock();
    bool unlock();

    NamedMutexHandle handle;
    IpcFailure failure;
};

} // namespace platform
