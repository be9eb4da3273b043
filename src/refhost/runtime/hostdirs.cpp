/*
 * Builds the paths of the host's data directories under one root. A root given to setDataRoot
 * wins, then the environment variable, then a folder in the user's generic data location. The
 * stored root is shared between threads under a mutex.
 */
#include "host/hostdirs.h"

#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>

namespace {

struct DirsState
{
    QMutex mutex;
    QString root;
};

DirsState &dirsState()
{
    static DirsState state;
    return state;
}

QString dataRoot()
{
    DirsState &state = dirsState();
    {
        QMutexLocker locker(&state.mutex);
        if (!state.root.isEmpty())
            return state.root;
    }
    // Read on every call: tests point the environment at a private directory after start-up.
    const QString fromEnvironment = qEnvironmentVariable("KPIVRA_HOST_DATA");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QLatin1String("/kpivra-host");
}

QString subDirectory(const QString &name, bool create)
{
    // Cleaning removes doubled slashes: root "/tmp/d/" with name "office" gives "/tmp/d/office".
    const QString path = QDir::cleanPath(dataRoot() + QLatin1Char('/') + name);
    if (create)
        QDir().mkpath(path);
    return path;
}

} // namespace

QString HostDirs::appData(bool create)
{
    return subDirectory(QStringLiteral("appdata"), create);
}

QString HostDirs::officeData(bool create)
{
    return subDirectory(QStringLiteral("office"), create);
}

// An empty path removes the override, so the next lookup goes back to the environment or the
// default location.
void HostDirs::setDataRoot(const QString &path)
{
    DirsState &state = dirsState();
    QMutexLocker locker(&state.mutex);
    state.root = path;
}
