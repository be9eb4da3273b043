/*
 * Runs the life of a shared memory segment: open, map, follow a file that grew, unmap, close. The
 * methods here check the state and keep the shared fields consistent, while the system calls are
 * left to the platform's half of Private. A segment has to be opened before it is mapped, and
 * mapped before its size can be followed. Failures are kept in d->failure, where error() and
 * errorString() find them.
 */
#include "platform/sharedmemorysegment.h"

#include "platform/ipcnamespace.h"
#include "platform/sharedmemorysegment_p.h"

namespace platform {

namespace {

// The refusal of a call that the segment's state does not allow.
bool failOnState(SharedMemorySegment::Private &d, const char *state)
{
    return d.failure.set(IpcError::WrongState, QLatin1String("shared memory \"") + d.name
                                                   + QLatin1String("\" ") + QLatin1String(state));
}

} // namespace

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
    if (isOpen())
        return failOnState(*d, "is already open"); // an open segment keeps its name
    if (size == 0)
        return d->failure.set(IpcError::InvalidSize,
                              QStringLiteral("a shared memory segment needs a size above zero"));
    QString error;
    d->objectPath = ipcObjectPath(d->name, "shm", &error);
    if (d->objectPath.isEmpty())
        return d->failure.set(IpcError::NameRefused, error);
    d->failure.clear();
    if (d->createOrOpen(size))
        return true;
    // The backend can fail with a descriptor already open; close() releases it and leaves the
    // recorded failure alone.
    close();
    return false;
}

bool SharedMemorySegment::map()
{
    if (!isOpen())
        return failOnState(*d, "is not open");
    // mapWhole() overwrites data and mappedSize, so the old view must go first; if mapping then
    // fails, the segment is left unmapped.
    unmap();
    return d->mapWhole();
}

bool SharedMemorySegment::followGrowth(std::uint64_t *foundSize)
{
    std::uint64_t size = 0;
    if (!keepViewBacked(&size))
        return false;
    // The size as found, before a file that had shrunk was grown back to the view.
    if (foundSize)
        *foundSize = size;
    // With a view of 4096 bytes, a file of 8192 is mapped again, which can move data(); one of
    // 4096 or less keeps the view.
    return size <= d->mappedSize || d->followGrowth();
}

bool SharedMemorySegment::keepViewBacked(std::uint64_t *foundSize)
{
    if (!d->data)
        return failOnState(*d, "is not mapped");
    return d->keepViewBacked(foundSize);
}

void SharedMemorySegment::unmap()
{
    // Without a view there is nothing to release, so close() may run again from the destructor.
    if (d->data)
        d->unmapView();
    d->data = nullptr;
    d->mappedSize = 0;
}

void SharedMemorySegment::close()
{
    unmap();
    d->closeHandle();
    d->creator = false;
}

bool SharedMemorySegment::isOpen() const
{
    return d->hasHandle();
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

IpcError SharedMemorySegment::error() const
{
    return d->failure.error;
}

QString SharedMemorySegment::errorString() const
{
    return d->failure.errorString;
}

std::uint32_t SharedMemorySegment::pageSize()
{
    return Private::systemPageSize();
}

} // namespace platform
