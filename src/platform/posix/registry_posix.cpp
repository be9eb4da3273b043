#include "platform/registry.h"

#include "platform/registryrules.h"
#include "registrykeypath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>

#include <sys/stat.h>

namespace platform {

namespace {

bool isUnder(const QString &path, const QString &root)
{
    return path == root || path.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
}

bool makeDirectory(const QString &path)
{
    return mkdir(QFile::encodeName(path).constData(), 0700) == 0 || errno == EEXIST;
}

// Creates `root` (owner-only) when it is missing and returns its canonical path.
QString createRoot(const QString &root)
{
    QString partial;
    for (const QString &component : root.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        partial += QLatin1Char('/') + component;
        if (!QFileInfo::exists(partial) && !makeDirectory(partial))
            return {};
    }
    return QFileInfo(root).canonicalFilePath();
}

// Walks from the root to the key's file. Every component that exists already, symbolic links
// included, must resolve to a place inside the root. For writing, missing directories are
// created; for reading, the walk ends at the first missing component: nothing below it exists
// to be read.
bool checkInsideRoot(const QString &root, const QStringList &components, const QString &file,
                     RegistryAccess access)
{
    const bool write = access == RegistryAccess::Write;
    if (!write && !QFileInfo::exists(root) && !QFileInfo(root).isSymLink())
        return true;
    const QString realRoot = write ? createRoot(root) : QFileInfo(root).canonicalFilePath();
    if (realRoot.isEmpty())
        return false;
    QString path = root;
    for (int i = 0; i < components.size(); ++i) {
        const bool isFile = i == components.size() - 1;
        path = isFile ? file : path + QLatin1Char('/') + components.at(i);
        const QFileInfo info(path);
        if (info.exists() || info.isSymLink()) {
            const QString real = info.canonicalFilePath(); // empty for a dangling link
            if (real.isEmpty() || !isUnder(real, realRoot) || info.isDir() == isFile)
                return false;
        } else if (!write) {
            return true;
        } else if (!isFile && !makeDirectory(path)) {
            return false;
        }
    }
    return true;
}

} // namespace

QString registryRoot()
{
    const QString explicitRoot = qEnvironmentVariable("KPIVRA_REGISTRY_ROOT");
    if (!explicitRoot.isEmpty())
        return QDir::cleanPath(QDir::current().absoluteFilePath(explicitRoot));
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!config.startsWith(QLatin1Char('/')))
        config = QDir::homePath() + QLatin1String("/.config");
    return QDir::cleanPath(config + QLatin1String("/kpivra/registry"));
}

QStringList registryKeyComponents(const QString &keyPath)
{
    QString normalised = keyPath;
    normalised.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QStringList components = normalised.split(QLatin1Char('/'));
    for (const QString &component : components) {
        if (!registryrules::isPlainComponent(component))
            return {};
    }
    return components;
}

QString registryKeyFile(const QString &keyPath, RegistryAccess access)
{
    const QStringList components = registryKeyComponents(keyPath);
    if (components.isEmpty())
        return {};

    const QString root = registryRoot();
    const QString file = QDir::cleanPath(root + QLatin1Char('/') + components.join(QLatin1Char('/'))
                                         + QLatin1String(".ini"));
    if (file == root || !isUnder(file, root) || !checkInsideRoot(root, components, file, access))
        return {};
    return file;
}

RegistryKeyLocation registryKeyLocation(const QString &keyPath, RegistryAccess access)
{
    return {registryKeyFile(keyPath, access), QSettings::IniFormat};
}

std::unique_ptr<QSettings> openRegistryKey(const QString &keyPath, RegistryAccess access)
{
    const QString file = registryKeyFile(keyPath, access);
    if (file.isEmpty())
        return nullptr;
    auto settings = std::make_unique<QSettings>(file, QSettings::IniFormat);
    settings->setIniCodec("UTF-8");
    return settings;
}

} // namespace platform
