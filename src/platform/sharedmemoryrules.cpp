/*
 * Checks a segment's state and size before asking for its object path.
 */
#include "platform/sharedmemoryrules.h"

#include "platform/ipcnamespace.h"

namespace platform::sharedmemoryrules {

QString stateError(const QString &name, const char *state)
{
    return QLatin1String("shared memory \"") + name + QLatin1String("\" ") + QLatin1String(state);
}

QString pathToCreateOrOpen(const QString &name, bool isOpen, std::uint32_t size, QString *error)
{
    // The state is tested before the size, so an open segment asked for zero bytes is reported as
    // already open.
    if (isOpen) {
        *error = stateError(name, "is already open");
        return QString();
    }
    if (size == 0) {
        *error = QStringLiteral("a shared memory segment needs a size above zero");
        return QString();
    }
    return ipcObjectPath(name, "shm", error);
}

} // namespace platform::sharedmemoryrules
