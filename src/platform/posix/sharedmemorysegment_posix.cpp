#include "platform/sharedmemorysegment.h"

#include "posixsupport.h"
#include "platform/sharedmemorysegment_p.h"

#include <QFile>

#include <limits>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// The segment is a regular file mapped MAP_SHARED. Unlike a Windows section it outlives the
// processes that use it, so a message written by a short-lived writer waits for its reader.

namespace platform {

namespace {

using posix::retryOnEintr;

// O_NOFOLLOW makes open fail when the last path component is a symbolic link; O_CLOEXEC keeps the
// descriptor out of programs started by exec.
constexpr int openFlags = O_RDWR | O_NOFOLLOW | O_CLOEXEC;

bool failWithErrno(SharedMemorySegment::Private &d, const char *action)
{
    return posix::failWithErrno(&d.failure, action, d.handle.path, errno);
}

bool openExisting(SharedMemorySegment::Private &d, std::uint32_t size)
{
    d.handle.fd = retryOnEintr([&] { return open(d.handle.path.constData(), openFlags); });
    if (d.handle.fd < 0)
        return failWithErrno(d, "cannot open");
    struct stat st {};
    if (fstat(d.handle.fd, &st) != 0)
        return failWithErrno(d, "cannot inspect");
    const QString problem = posix::ownershipProblem(st, S_IFREG, "regular file", true);
    if (!problem.isEmpty())
        return d.failure.set(IpcError::ObjectRefused, posix::refusal(d.handle.path, problem));
    // Grow a segment that an older version made smaller; never shrink one, as other
    // processes may have mapped all of it.
    if (st.st_size < static_cast<off_t>(size)
        && retryOnEintr([&] { return ftruncate(d.handle.fd, size); }) != 0)
        return failWithErrno(d, "cannot grow");
    return true;
}

} // namespace

bool SharedMemorySegment::Private::createOrOpen(std::uint32_t size)
{
    handle.path = QFile::encodeName(objectPath);
    handle.fd = retryOnEintr(
        [&] { return open(handle.path.constData(), openFlags | O_CREAT | O_EXCL, 0600); });
    if (handle.fd < 0)
        return errno == EEXIST ? openExisting(*this, size) : failWithErrno(*this, "cannot create");
    creator = true;
    if (retryOnEintr([&] { return ftruncate(handle.fd, size); }) == 0)
        return true;
    failWithErrno(*this, "cannot size");
    unlink(handle.path.constData()); // leave no half-made segment behind for others
    return false;
}

// Maps the file at its current size.
bool SharedMemorySegment::Private::mapWhole()
{
    struct stat st {};
    if (fstat(handle.fd, &st) != 0)
        return failWithErrno(*this, "cannot inspect");
    if (st.st_size <= 0 || st.st_size > std::numeric_limits<std::uint32_t>::max())
        return failure.set(IpcError::InvalidSize,
                           posix::refusal(handle.path, QLatin1String("unusable size ")
                                                           + QString::number(st.st_size)));
    const auto size = static_cast<std::size_t>(st.st_size);
    void *view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, handle.fd, 0);
    if (view == MAP_FAILED)
        return failWithErrno(*this, "cannot map");
    data = view;
    mappedSize = static_cast<std::uint32_t>(size);
    return true;
}

// One lseek to the file's end, which tells its size for a third of an fstat's cost (this runs
// on every cell operation of the tick counter); the descriptor's offset serves nothing else, the
// file being only mapped and resized. A file found smaller than the view is grown back to it, as
// touching the view past a file's end would fault.
bool SharedMemorySegment::Private::keepViewBacked(std::uint64_t *foundSize)
{
    const off_t size = lseek(handle.fd, 0, SEEK_END);
    if (size < 0)
        return failWithErrno(*this, "cannot inspect");
    *foundSize = std::uint64_t(size);
    if (size < static_cast<off_t>(mappedSize)
        && retryOnEintr([&] { return ftruncate(handle.fd, mappedSize); }) != 0)
        return failWithErrno(*this, "cannot grow back");
    return true;
}

// The file has grown: it is mapped again, the old view staying until its successor is there.
bool SharedMemorySegment::Private::followGrowth()
{
    void *const oldData = data;
    const std::uint32_t oldSize = mappedSize;
    if (!mapWhole())
        return false;
    munmap(oldData, oldSize);
    return true;
}

void SharedMemorySegment::Private::unmapView()
{
    munmap(data, mappedSize);
}

void SharedMemorySegment::Private::closeHandle()
{
    if (handle.fd >= 0)
        ::close(handle.fd);
    handle.fd = -1;
}

bool SharedMemorySegment::Private::hasHandle() const
{
    return handle.fd >= 0;
}

std::uint32_t SharedMemorySegment::Private::systemPageSize()
{
    return static_cast<std::uint32_t>(sysconf(_SC_PAGESIZE));
}

} // namespace platform
