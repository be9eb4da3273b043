#pragma once

// The inside of a SharedMemorySegment: the state that sharedmemorysegment.cpp keeps for every
// backend, and the backend's half (posix/, win32/), which makes only the system calls.

#include "platform/ipcerror.h"
#include "platform/sharedmemorysegment.h"
#include "nativehandles.h" // the backend's, by the include path that CMake gives

namespace platform {

class SharedMemorySegment::Private
{
public:
    // The backend's half. Creates the object at objectPath with `size` bytes (a non-zero size)
    // or opens the existing one, and sets `creator`; a failure is left for close().
    bool createOrOpen(std::uint32_t size);
    // Maps the whole open object into data and mappedSize; an earlier view is the caller's.
    bool mapWhole();
    // Makes the view span a mapped object that keepViewBacked() found grown (see followGrowth()).
    bool followGrowth();
    // The size the mapped object has, and the view backed again when it had shrunk (see
    // SharedMemorySegment::keepViewBacked()).
    bool keepViewBacked(std::uint64_t *foundSize);
    void unmapView(); // data is mapped
    void closeHandle();
    bool hasHandle() const;
    static std::uint32_t systemPageSize();

    QString name;
    QString objectPath; // what ipcObjectPath() makes of the name
    SharedMemoryHandle handle;
    bool creator = false;
    void *data = nullptr;
    std::uint32_t mappedSize = 0;
    IpcFailure failure;
};

} // namespace platform
