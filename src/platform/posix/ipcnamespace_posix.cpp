#include "platform/ipcnamespace.h"

#include "platform/ipcscope.h"
#include "posixsupport.h"

#include <QByteArray>
#include <QFile>

#include <climits>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform {

namespace {

using posix::ownershipProblem;
using posix::systemError;

bool fail(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

// The directory must be this user's private one: a real directory (not a symlink), owned
// by the effective user, with no group or other permission bits.
bool verifyPrivateDirectory(const QByteArray &path, QString *error)
{
    struct stat st {};
    if (lstat(path.constData(), &st) != 0)
        return fail(error, systemError("cannot inspect", path, errno));
    const QString problem = ownershipProblem(st, S_IFDIR, "directory", true);
    return problem.isEmpty() || fail(error, posix::refusal(path, problem));
}

bool makePrivateDirectory(const QByteArray &path, QString *error)
{
    if (mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return fail(error, systemError("cannot create", path, errno));
    return verifyPrivateDirectory(path, error);
}

// The base follows from the environment and from what no process of this user can change,
// so that all of them pick the same one whatever the start order: an absolute $XDG_RUNTIME_DIR,
// which must then be a private directory already (it is never created here, and one that is
// missing or open to others is an error, not a reason to go elsewhere: a host's toolkit may
// create or fix it a moment later); otherwise /tmp/kpivra-<euid>. A runtime directory of
// another user (su keeps the variable) counts as none: it can never become this user's.
QByteArray baseDirectory(QString *error)
{
    const QByteArray runtimeDir = qgetenv("XDG_RUNTIME_DIR");
    struct stat st {};
    const bool othersDirectory = lstat(runtimeDir.constData(), &st) == 0 && st.st_uid != geteuid();
    if (runtimeDir.startsWith('/') && !othersDirectory) {
        QString problem;
        if (verifyPrivateDirectory(runtimeDir, &problem))
            return runtimeDir;
        fail(error, QLatin1String("XDG_RUNTIME_DIR is not usable: ") + problem);
        return {};
    }
    const QByteArray fallback = "/tmp/kpivra-" + QByteArray::number(geteuid());
    return makePrivateDirectory(fallback, error) ? fallback : QByteArray();
}

QByteArray scope(QString *error)
{
    const std::optional<QString> value = ipcscope::fromEnvironment(error);
    if (!value)
        return {};
    return value->isEmpty() ? QByteArrayLiteral("default") : value->toUtf8();
}

bool isNameCharacter(char c)
{
    return ipcscope::isScopeCharacter(uchar(c)) || c == '.' || c == '{' || c == '}';
}

// Every byte outside [A-Za-z0-9_.{}-] becomes %XX, so no name can contain a '/'.
QByteArray encodeName(const QString &name)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    QByteArray encoded;
    for (const char c : name.toUtf8()) {
        if (isNameCharacter(c)) {
            encoded += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 0xF];
        }
    }
    return encoded;
}

} // namespace

QString ipcDirectory(QString *error)
{
    const QByteArray scopeName = scope(error);
    if (scopeName.isEmpty())
        return {};
    const QByteArray base = baseDirectory(error);
    if (base.isEmpty())
        return {};
    const QByteArray product = base + "/kpivra";
    const QByteArray scoped = product + '/' + scopeName;
    if (!makePrivateDirectory(product, error) || !makePrivateDirectory(scoped, error))
        return {};
    return QFile::decodeName(scoped);
}

QString ipcObjectPath(const QString &name, const char *kind, QString *error)
{
    const QString problem = ipcscope::objectProblem(name, kind);
    if (!problem.isEmpty()) {
        fail(error, problem);
        return {};
    }
    const QByteArray fileName = encodeName(name) + '.' + kind;
    if (fileName.size() > NAME_MAX) {
        fail(error, QLatin1String("the name \"") + name
                        + QLatin1String("\" is too long for a named object"));
        return {};
    }
    const QString dir = ipcDirectory(error);
    if (dir.isEmpty())
        return {};
    return dir + QLatin1Char('/') + QFile::decodeName(fileName);
}

} // namespace platform
