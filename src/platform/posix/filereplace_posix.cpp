/*
 * Replaces a file's contents by writing them to a new temporary file and renaming that over the
 * target, so a reader opening the path finds either the old contents or the new. The temporary
 * gets its permissions, is written, flushed and closed before the rename. The directory is flushed
 * after it, so that the new entry is on disk too.
 */
#include "platform/filereplace.h"

#include "platform/filereplace_p.h"
#include "posixsupport.h"

#include <QFile>
#include <QFileInfo>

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
        // A write may take only part: if 4 of 10 bytes go out, the next round starts at offset 4
        // with 6 left.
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
    // Kept because close() may overwrite the errno that the caller reports.
    const int err = errno;
    ::close(fd);
    errno = err;
    return synced;
}

// Creates a new temporary file for `path`; its mode is `mode` less the umask.
int createTemporary(const QString &path, mode_t mode, QByteArray *temporary)
{
    for (;;) {
        *temporary = QFile::encodeName(filereplace::temporaryName(path));
        const int fd = retryOnEintr([&] {
            return open(temporary->constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        });
        // Only a name already taken is worth another try; any other error goes to the caller in
        // errno.
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
}

} // namespace

bool replaceFile(const QString &path, const QByteArray &contents, QString *error, FileAccess access)
{
    const QByteArray target = QFile::encodeName(path);
    QByteArray temporary;
    int fd = createTemporary(path, access == FileAccess::KeptOrShared ? 0666 : 0600, &temporary);
    if (fd < 0) {
        *error = systemError("cannot create a temporary file for", target, errno);
        return false;
    }
    // The error text is built first, since close() and unlink() may change errno.
    const auto abandon = [&](const char *step, const QByteArray &what) {
        *error = systemError(step, what, errno);
        if (fd >= 0)
            ::close(fd);
        unlink(temporary.constData());
        return false;
    };

    // A shared new file keeps the mode it was created with, which the umask has cut.
    struct stat old {};
    const bool keepOld = access != FileAccess::OwnerOnly && stat(target.constData(), &old) == 0;
    // Unlike open(), fchmod() ignores the umask: under 022 an old 0664 file's temporary starts as
    // 0644 and gets 0664 back here.
    if ((keepOld || access != FileAccess::KeptOrShared) && fchmod(fd, keepOld ? old.st_mode & 07777 : 0600) != 0)
        return abandon("cannot set the permissions of", temporary);
    if (!writeAll(fd, contents))
        return abandon("cannot write", temporary);
    if (retryOnEintr([&] { return fsync(fd); }) != 0)
        return abandon("cannot flush to disk", temporary);
    const int closed = ::close(fd);
    // Keeps abandon() from closing the descriptor a second time, when its number may already
    // belong to another thread's file.
    fd = -1;
    if (closed != 0)
        return abandon("cannot close", temporary);
    if (rename(temporary.constData(), target.constData()) != 0)
        return abandon("cannot replace", target);

    const QByteArray directory = QFile::encodeName(QFileInfo(path).absolutePath());
    if (!syncDirectory(directory)) {
        *error = systemError("cannot flush to disk the directory", directory, errno);
        // The rename has already happened, so here false comes with the new contents in place.
        return false;
    }
    filereplace::removeStaleTemporaries(path);
    return true;
}

} // namespace platform
