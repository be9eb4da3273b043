#pragma once

// Small helpers shared by the POSIX backend's files; not part of the platform interface.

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
// the check and the use see the same object. Empty when it passes, else the refusal, whose
// problem may also be that fstat failed.
inline QString openObjectProblem(int fd, const QByteArray &path, mode_t expectedType,
                                 const char *typeName, bool ownerOnly)
{
    struct stat st {};
    const QString problem = fstat(fd, &st) != 0
                                ? systemError("cannot inspect", path, errno)
                                : ownershipProblem(st, expectedType, typeName, ownerOnly);
    return problem.isEmpty() ? problem : refusal(path, problem);
}

// Opens the named object at path with `flags` (mode 0600 where they create it) and checks it
// as openObjectProblem does: the descriptor, or -1 with the reason in *error.
inline int openCheckedObject(const QByteArray &path, int flags, mode_t expectedType,
                             const char *typeName, bool ownerOnly, QString *error)
{
    const int fd = retryOnEintr([&] { return open(path.constData(), flags, 0600); });
    if (fd < 0) {
        *error = systemError("cannot open", path, errno);
        return -1;
    }
    const QString problem = openObjectProblem(fd, path, expectedType, typeName, ownerOnly);
    if (!problem.isEmpty()) {
        *error = problem;
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace platform::posix
