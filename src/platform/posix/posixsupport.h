#pragma once

// Small helpers shared by the POSIX backend's files; not part of the platform interface.

#include "platform/ipcerror.h"

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::posix {

// "<action> <path>: <strerror(err)>", the form every error text of this backend takes.
inline QString systemError(const char *action, const QByteArray &path, int err)
{
    return QLatin1String(action) + QLatin1Char(' ') + QString::fromLocal8Bit(path)
           + QLatin1String(": ") + QString::fromLocal8Bit(std::strerror(err));
}

// The code of a failed system call's errno.
inline IpcError errorOf(int err)
{
    switch (err) {
    case EACCES:
    case EPERM:
        return IpcError::PermissionDenied;
    case ENOENT:
        return IpcError::NotFound;
    case ELOOP:  // a symbolic link, which O_NOFOLLOW refuses
    case EISDIR: // a directory in place of the object
        return IpcError::ObjectRefused;
    case ENOMEM:
    case ENOSPC:
    case EDQUOT:
    case EMFILE:
    case ENFILE:
        return IpcError::OutOfResources;
    default:
        return IpcError::SystemError;
    }
}

// Records the failure of a system call as systemError() words it, with its code.
inline bool failWithErrno(IpcFailure *failure, const char *action, const QByteArray &path, int err)
{
    return failure->set(errorOf(err), systemError(action, path, err));
}

// Repeats a system call while it is interrupted by a signal.
template<typename Call>
auto retryOnEintr(Call call)
{
    decltype(call()) result;
    do {
        result = call();
    } while (result == -1 && errno == EINTR);
    return result;
}

// Named objects are the user's own: an object of the expected type, owned by the effective
// user and, when `ownerOnly`, without any group or other permission bits. Empty when it
// passes, else the reason ("is a symbolic link, not a directory").
inline QString ownershipProblem(const struct stat &st, mode_t expectedType, const char *typeName,
                                bool ownerOnly)
{
    if ((st.st_mode & S_IFMT) != expectedType) {
        return QLatin1String(S_ISLNK(st.st_mode) ? "is a symbolic link, not a " : "is not a ")
               + QLatin1String(typeName);
    }
    if (st.st_uid != geteuid())
        return QLatin1String("is owned by uid ") + QString::number(st.st_uid)
               + QLatin1String(", not by this user (uid ") + QString::number(geteuid())
               + QLatin1Char(')');
    if (ownerOnly && (st.st_mode & 077) != 0)
        return QLatin1String("is accessible to other users (mode ")
               + QString::number(st.st_mode & 07777, 8) + QLatin1Char(')');
    return {};
}

// "refusing <path>: <problem>"
inline QString refusal(const QByteArray &path, const QString &problem)
{
    return QLatin1String("refusing ") + QString::fromLocal8Bit(path) + QLatin1String(": ")
           + problem;
}

// Checks the named object open on fd as ownershipProblem does, through the descriptor so that
// the check and the use see the same object. False, with the refusal or the failed fstat in
// *failure, when it does not pass.
inline bool checkOpenObject(int fd, const QByteArray &path, mode_t expectedType,
                            const char *typeName, bool ownerOnly, IpcFailure *failure)
{
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return failWithErrno(failure, "cannot inspect", path, errno);
    const QString problem = ownershipProblem(st, expectedType, typeName, ownerOnly);
    return problem.isEmpty() || failure->set(IpcError::ObjectRefused, refusal(path, problem));
}

// Opens the named object at path with `flags` (mode 0600 where they create it) and checks it
// as checkOpenObject does: the descriptor, or -1 with the failure in *failure.
inline int openCheckedObject(const QByteArray &path, int flags, mode_t expectedType,
                             const char *typeName, bool ownerOnly, IpcFailure *failure)
{
    const int fd = retryOnEintr([&] { return open(path.constData(), flags, 0600); });
    if (fd < 0) {
        failWithErrno(failure, "cannot open", path, errno);
        return -1;
    }
    if (checkOpenObject(fd, path, expectedType, typeName, ownerOnly, failure))
        return fd;
    ::close(fd);
    return -1;
}

} // namespace platform::posix
