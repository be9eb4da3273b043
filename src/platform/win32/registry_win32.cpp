#include "platform/registry.h"

#include "platform/registryrules.h"

#include <QStringList>

namespace platform {

namespace {

// The key's native path with backslashes, or empty when the path is refused.
QString nativeKeyPath(const QString &keyPath)
{
    QString normalised = keyPath;
    normalised.replace(QLatin1Char('/'), QLatin1Char('\\'));
    const QStringList components = normalised.split(QLatin1Char('\\'));
    if (components.size() < 2 || components.first() != QLatin1String("HKEY_CURRENT_USER"))
        return {};
    for (const QString &component : components) {
        if (!registryrules::isPlainComponent(component))
            return {};
    }
    return normalised;
}

} // namespace

// The native registry, through QSettings. The suite keeps its keys under HKEY_CURRENT_USER;
// any other root is refused, as are paths that are not plain names. QSettings creates a native
// key only when a value is written, so both kinds of access open it alike.
std::unique_ptr<QSettings> openRegistryKey(const QString &keyPath, RegistryAccess)
{
    const QString path = nativeKeyPath(keyPath);
    if (path.isEmpty())
        return nullptr;
    return std::make_unique<QSettings>(path, QSettings::NativeFormat);
}

RegistryKeyLocation registryKeyLocation(const QString &keyPath, RegistryAccess)
{
    const QString path = nativeKeyPath(keyPath);
    if (path.isEmpty())
        return {};
    return {path, QSettings::NativeFormat};
}

QString registryKeyProblem(const QString &)
{
    return {};
}

bool writeRegistryValues(const QString &keyPath, const QMap<QString, QString> &values, QString *error)
{
    const std::unique_ptr<QSettings> key = openRegistryKey(keyPath, RegistryAccess::Write);
    if (!key) {
        *error = QStringLiteral("refusing the registry key %1").arg(keyPath);
        return false;
    }
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        *error = registryrules::valueNameProblem(it.key());
        if (!error->isEmpty())
            return false;
    }
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        key->setValue(it.key(), it.value());
    // sync() hands the values to the registry, which keeps them from then on.
    key->sync();
    if (key->status() != QSettings::NoError) {
        *error = QStringLiteral("cannot write the registry key %1").arg(keyPath);
        return false;
    }
    return true;
}

} // namespace platform
