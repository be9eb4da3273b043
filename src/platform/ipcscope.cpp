/*
 * Validates the parts of a named object's identity, namely the scope taken from the environment
 * and the name and kind given by a caller, and reports a refusal as text.
 */
#include "platform/ipcscope.h"

namespace platform::ipcscope {

namespace {

bool isObjectKind(const char *kind)
{
    if (!kind || !*kind)
        return false;
    // Plain ASCII comparison, independent of the locale: "shm" passes, "Shm" and "shm2" do not.
    for (; *kind; ++kind) {
        if (*kind < 'a' || *kind > 'z')
            return false;
    }
    return true;
}

} // namespace

bool isScopeCharacter(uint c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
           || c == '_';
}

std::optional<QString> fromEnvironment(QString *error)
{
    if (!qEnvironmentVariableIsSet("KPIVRA_IPC_SCOPE"))
        return QString();
    const QString value = qEnvironmentVariable("KPIVRA_IPC_SCOPE");
    // A variable that is set but empty is refused, while an unset one selects the default scope.
    bool valid = !value.isEmpty();
    for (const QChar c : value)
        valid = valid && isScopeCharacter(c.unicode());
    if (valid)
        return value;
    if (error) {
        *error = QLatin1String("KPIVRA_IPC_SCOPE \"") + value
                 + QLatin1String("\" is not a valid scope: use only letters, digits, '-' and '_'");
    }
    return std::nullopt;
}

QString objectProblem(const QString &name, const char *kind)
{
    if (name.isEmpty())
        return QStringLiteral("a named object needs a non-empty name");
    if (!isObjectKind(kind))
        return QStringLiteral("invalid kind of named object");
    return QString();
}

} // namespace platform::ipcscope
