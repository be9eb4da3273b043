#include "platform/sharedmemorysegment.h"

#include "platform/sharedmemoryrules.h"
#include "win32support.h"

namespace platform {

// A file mapping backed by the paging file. It lives as long as some process holds a handle
// or a view of it, keeps the size its creator gave it, and is mapped in whole pages.
class SharedMemorySegment::Private
{
public:
    bool fail(const QString &reason)
    {
        error = reason;
        return false;
    }

    QString name;
    QString objectName;
    win32::Handle mapping;
    bool creator = false;
    void *data = nullptr;
    std::uint32_t mappedSize = 0;
    QString error;
};

SharedMemorySegment::SharedMemorySegment(const QString &name)
    : d(std::make_unique<Private>())
{
    d->name = name;
}

SharedMemorySegment::~SharedMemorySegment()
{
    close();
}

bool SharedMemorySegment::createOrOpen(std::uint32_t size)
{
    QString error;
    const QString objectName = sharedmemoryrules::pathToCreateOrOpen(d->name, isOpen(), size, &error);
    if (objectName.isEmpty())
        return d->fail(error); // an open segment keeps its name
    d->objectName = objectName;
    d->error.clear();

    // An existing mapping is opened as it is: its size stays what its creator asked for.
    d->mapping.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size,
                                        win32::wide(d->objectName).c_str()));
    if (!d->mapping.isValid())
        return d->fail(win32::systemError("cannot create the file mapping", d->objectName));
    d->creator = GetLastError() != ERROR_ALREADY_EXISTS;
    return true;
}

bool SharedMemorySegment::map()
{
    if (!isOpen())
        return d->fail(sharedmemoryrules::stateError(d->name, "is not open"));
    unmap();
    void *data = MapViewOfFile(d->mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (!data)
        return d->fail(win32::systemError("cannot map", d->objectName));
    MEMORY_BASIC_INFORMATION region {};
    if (VirtualQuery(data, &region, sizeof region) == 0) {
        UnmapViewOfFile(data);
        return d->fail(win32::systemError("cannot query the view of", d->objectName));
    }
    d->data = data;
    d->mappedSize = std::uint32_t(region.RegionSize);
    return true;
}

bool SharedMemorySegment::followGrowth(std::uint64_t *foundSize)
{
    std::uint64_t size = 0;
    if (!keepViewBacked(&size))
        return false;
    if (foundSize)
        *foundSize = size;
    return true;
}

bool SharedMemorySegment::keepViewBacked(std::uint64_t *foundSize)
{
    if (!d->data)
        return d->fail(sharedmemoryrules::stateError(d->name, "is not mapped"));
    *foundSize = d->mappedSize;
    return true;
}

void SharedMemorySegment::unmap()
{
    if (d->data)
        UnmapViewOfFile(d->data);
    d->data = nullptr;
    d->mappedSize = 0;
}

void SharedMemorySegment::close()
{
    unmap();
    d->mapping.reset();
    d->creator = false;
}

bool SharedMemorySegment::isOpen() const
{
    return d->mapping.isValid();
}

bool SharedMemorySegment::isCreator() const
{
    return d->creator;
}

void *SharedMemorySegment::data() const
{
    return d->data;
}

std::uint32_t SharedMemorySegment::mappedSize() const
{
    return d->mappedSize;
}

QString SharedMemorySegment::errorString() const
{
    return d->error;
}

std::uint32_t SharedMemorySegment::pageSize()
{
    SYSTEM_INFO info {};
    GetSystemInfo(&info);
    return info.dwPageSize;
}

} // namespace platform
