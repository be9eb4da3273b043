#include "platform/filereplace.h"

#include "posixsupport.h"

#include <QFile>
#include <QFileInfo>

#include <cstdlib>

namespace platform {

namespace {

using posix::retryOnEintr;
using posix::systemError;

bool writeAll(int fd, const QByteArray &contents)
{
    const char *next = contents.constData();
    qint64 left = contents.size();
    while (left > 0) {
        const ssize_t written = retryOnEintr([&] { return ::write(fd, next, size_t(left)); });
        if (written < 0)
            return false;
        if (written == 0) { // a regular file that takes nothing more is full
            errno = ENOSPC;
            return false;
        }
        next += written;
        left -= written;
    }
    return true;
}

bool syncDirectory(const QByteArray &directory)
{
    const int fd = retryOnEintr([&] { return open(directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0)
        return false;
    const bool synced = retryOnEintr([&] { return fsync(fd); }) == 0;
    const int err = errno;
    ::close(fd);
    errno = err;
    return synced;
}

} // namespace

bool replaceFile(const QString &path, const QByteArray &contents, QString *error)
{
    const QByteArray target = QFile::encodeName(path);
    QByteArray temporary = target + ".XXXXXX";
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = systemError("cannot create a temporary file for", target, errno);
        return false;
    }
    const auto abandon = [&](const char *step, const QByteArray &what) {
        *error = systemError(step, what, errno);
        if (fd >= 0)
            ::close(fd);
        unlink(temporary.constData());
        return false;
    };

    struct stat old {};
    const mode_t mode = stat(target.constData(), &old) == 0 ? (old.st_mode & 07777) : 0600;
    if (fchmod(fd, mode) != 0)
        return abandon("cannot set the permissions of", temporary);
    if (!writeAll(fd, contents))
        return abandon("cannot write", temporary);
    if (retryOnEintr([&] { return fsync(fd); }) != 0)
        return abandon("cannot flush to disk", temporary);
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0)
        return abandon("cannot close", temporary);
    if (rename(temporary.constData(), target.constData()) != 0)
        return abandon("cannot replace", target);

    const QByteArray directory = QFile::encodeName(QFileInfo(path).absolutePath());
    if (!syncDirectory(directory)) {
        *error = systemError("cannot flush to disk the directory", directory, errno);
        return false;
    }
    return true;
}

} // namespace platform
