#include "platform/sharedmemorysegment.h"

#include "platform/sharedmemoryrules.h"
#include "posixsupport.h"

#include <QFile>

#include <limits>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

using posix::retryOnEintr;

constexpr int openFlags = O_RDWR | O_NOFOLLOW | O_CLOEXEC;

} // namespace

// The segment is a regular file mapped MAP_SHARED. Unlike a Windows section it outlives the
// processes that use it, so a message written by a short-lived writer waits for its reader.
class SharedMemorySegment::Private
{
public:
    bool fail(const QString &reason)
    {
        error = reason;
        return false;
    }
    bool failWithErrno(const char *action)
    {
        return fail(posix::systemError(action, path, errno));
    }
    bool openExisting(std::uint32_t size);
    bool mapWhole();

    QString name;
    QByteArray path;
    int fd = -1;
    bool creator = false;
    void *data = nullptr;
    std::uint32_t mappedSize = 0;
    QString error;
};

bool SharedMemorySegment::Private::openExisting(std::uint32_t size)
{
    fd = retryOnEintr([&] { return open(path.constData(), openFlags); });
    if (fd < 0)
        return failWithErrno("cannot open");
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return failWithErrno("cannot inspect");
    const QString problem = posix::ownershipProblem(st, S_IFREG, "regular file", true);
    if (!problem.isEmpty())
        return fail(posix::refusal(path, problem));
    // Grow a segment that an older version made smaller; never shrink one, as other
    // processes may have mapped all of it.
    if (st.st_size < static_cast<off_t>(size)
        && retryOnEintr([&] { return ftruncate(fd, size); }) != 0)
        return failWithErrno("cannot grow");
    return true;
}

// Maps the file at its current size; the previous view, if any, is the caller's to unmap.
bool SharedMemorySegment::Private::mapWhole()
{
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return failWithErrno("cannot inspect");
    if (st.st_size <= 0 || st.st_size > std::numeric_limits<std::uint32_t>::max())
        return fail(posix::refusal(path, QLatin1String("unusable size ") + QString::number(st.st_size)));
    const auto size = static_cast<std::size_t>(st.st_size);
    void *view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED)
        return failWithErrno("cannot map");
    data = view;
    mappedSize = static_cast<std::uint32_t>(size);
    return true;
}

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
    const QString path = sharedmemoryrules::pathToCreateOrOpen(d->name, isOpen(), size, &error);
    if (path.isEmpty())
        return d->fail(error);
    d->path = QFile::encodeName(path);
    d->error.clear();

    d->fd = retryOnEintr([&] { return open(d->path.constData(), openFlags | O_CREAT | O_EXCL, 0600); });
    if (d->fd >= 0) {
        d->creator = true;
        if (retryOnEintr([&] { return ftruncate(d->fd, size); }) == 0)
            return true;
        d->failWithErrno("cannot size");
        unlink(d->path.constData()); // leave no half-made segment behind for others
    } else if (errno == EEXIST) {
        if (d->openExisting(size))
            return true;
    } else {
        d->failWithErrno("cannot create");
    }
    close();
    return false;
}

bool SharedMemorySegment::map()
{
    if (!isOpen())
        return d->fail(sharedmemoryrules::stateError(d->name, "is not open"));
    unmap();
    return d->mapWhole();
}

bool SharedMemorySegment::followGrowth(std::uint64_t *foundSize)
{
    std::uint64_t size = 0;
    if (!keepViewBacked(&size))
        return false;
    if (foundSize)
        *foundSize = size;
    if (size <= d->mappedSize)
        return true;
    void *const oldData = d->data;
    const std::uint32_t oldSize = d->mappedSize;
    if (!d->mapWhole())
        return false;
    munmap(oldData, oldSize);
    return true;
}

bool SharedMemorySegment::keepViewBacked(std::uint64_t *foundSize)
{
    if (!d->data)
        return d->fail(sharedmemoryrules::stateError(d->name, "is not mapped"));
    struct stat st {};
    if (fstat(d->fd, &st) != 0)
        return d->failWithErrno("cannot inspect");
    *foundSize = std::uint64_t(st.st_size);
    if (st.st_size < static_cast<off_t>(d->mappedSize)
        && retryOnEintr([&] { return ftruncate(d->fd, d->mappedSize); }) != 0)
        return d->failWithErrno("cannot grow back");
    return true;
}

void SharedMemorySegment::unmap()
{
    if (d->data)
        munmap(d->data, d->mappedSize);
    d->data = nullptr;
    d->mappedSize = 0;
}

void SharedMemorySegment::close()
{
    unmap();
    if (d->fd >= 0)
        ::close(d->fd);
    d->fd = -1;
    d->creator = false;
}

bool SharedMemorySegment::isOpen() const
{
    return d->fd >= 0;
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
    return static_cast<std::uint32_t>(sysconf(_SC_PAGESIZE));
}

} // namespace platform
