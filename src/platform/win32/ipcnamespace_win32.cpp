#include "platform/ipcnamespace.h"

#include "platform/ipcscope.h"

#include <windows.h>

namespace platform {

namespace {

bool fail(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

// The prefix of every object name: none for the default scope, whose objects carry exactly the
// names that the growth service and the other processes of the suite use; "kpivra.<scope>."
// for a scope from KPIVRA_IPC_SCOPE. False on an invalid scope.
bool scopePrefix(QString *prefix, QString *error)
{
    const std::optional<QString> scope = ipcscope::fromEnvironment(error);
    if (!scope)
        return false;
    *prefix = scope->isEmpty() ? QString() : QLatin1String("kpivra.") + *scope + QLatin1Char('.');
    return true;
}

// Longest kernel object name the object manager takes without a namespace prefix.
constexpr int maxNameLength = MAX_PATH;

} // namespace

// Kernel objects have no directory: they live in the logon session's namespace.
QString ipcDirectory(QString *error)
{
    fail(error, QStringLiteral("named objects on Windows live in the session's kernel object "
                               "namespace, not in a directory"));
    return {};
}

// The kernel object's name. Mutexes, events and file mappings share one namespace on Windows,
// so the kind is only checked, never part of the name.
QString ipcObjectPath(const QString &name, const char *kind, QString *error)
{
    const QString problem = ipcscope::objectProblem(name, kind);
    if (!problem.isEmpty()) {
        fail(error, problem);
        return {};
    }
    // A backslash would select another namespace ("Global\", "Session\1\").
    if (name.contains(QLatin1Char('\\')) || name.contains(QChar(0))) {
        fail(error, QLatin1String("the name \"") + name
                        + QLatin1String("\" contains a backslash or a zero character"));
        return {};
    }
    QString prefix;
    if (!scopePrefix(&prefix, error))
        return {};
    const QString objectName = prefix + name;
    if (objectName.size() > maxNameLength) {
        fail(error, QLatin1String("the name \"") + name
                        + QLatin1String("\" is too long for a named object"));
        return {};
    }
    return objectName;
}

} // namespace platform
