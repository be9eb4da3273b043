#pragma once

// What this backend's named objects hold of the system, kept by their common half (the
// primitives' NAME_p.h) and used only by this backend's files.

#include <QByteArray>

namespace platform {

namespace posix {
struct MutexState; // one per mutex file in this process (namedmutex_posix.cpp)
}

struct NamedMutexHandle
{
    posix::MutexState *state = nullptr;
};

// Pending sets are bytes in a pipe; a named event's two ends are one FIFO descriptor.
struct AutoResetEventHandle
{
    int readFd = -1;
    int writeFd = -1;
};

// The regular file that a shared memory segment maps.
struct SharedMemoryHandle
{
    QByteArray path; // the object path, encoded for the file system
    int fd = -1;
};

} // namespace platform
