#pragma once

// What this backend's named objects hold of the system, kept by their common half (the
// primitives' NAME_p.h) and used only by this backend's files.

#include "win32support.h"

namespace platform {

struct NamedMutexHandle
{
    win32::Handle mutex;
};

struct AutoResetEventHandle
{
    win32::Handle event;
};

// The shared memory segment's file mapping.
struct SharedMemoryHandle
{
    win32::Handle mapping;
};

} // namespace platform
