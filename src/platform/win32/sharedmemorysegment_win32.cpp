#include "platform/sharedmemorysegment.h"

#include "platform/sharedmemorysegment_p.h"
#include "win32support.h"

// A file mapping backed by the paging file. It lives as long as some process holds a handle
// or a view of it, keeps the size its creator gave it, and is mapped in whole pages.

namespace platform {

// An existing mapping is opened as it is: its size stays what its creator asked for.
bool SharedMemorySegment::Private::createOrOpen(std::uint32_t size)
{
    handle.mapping.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size,
                                            win32::wide(objectPath).c_str()));
    if (!handle.mapping.isValid())
        return win32::failWithLastError(&failure, "cannot create the file mapping", objectPath);
    creator = GetLastError() != ERROR_ALREADY_EXISTS;
    return true;
}

bool SharedMemorySegment::Private::mapWhole()
{
    void *view = MapViewOfFile(handle.mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (!view)
        return win32::failWithLastError(&failure, "cannot map", objectPath);
    MEMORY_BASIC_INFORMATION region {};
    if (VirtualQuery(view, &region, sizeof region) == 0) {
        win32::failWithLastError(&failure, "cannot query the view of", objectPath);
        UnmapViewOfFile(view);
        return false;
    }
    data = view;
    mappedSize = std::uint32_t(region.RegionSize);
    return true;
}

// A mapping never changes size, so the view stays as it is.
bool SharedMemorySegment::Private::followGrowth()
{
    return true;
}

// Nor can a peer make it smaller.
bool SharedMemorySegment::Private::keepViewBacked(std::uint64_t *foundSize)
{
    *foundSize = mappedSize;
    return true;
}

void SharedMemorySegment::Private::unmapView()
{
    UnmapViewOfFile(data);
}

void SharedMemorySegment::Private::closeHandle()
{
    handle.mapping.reset();
}

bool SharedMemorySegment::Private::hasHandle() const
{
    return handle.mapping.isValid();
}

std::uint32_t SharedMemorySegment::Private::systemPageSize()
{
    SYSTEM_INFO info {};
    GetSystemInfo(&info);
    return info.dwPageSize;
}

} // namespace platform
