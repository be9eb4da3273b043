#include "platform/registry.h"

#include "platform/registryrules.h"

#include <QStringList>

namespace platform {

// The native registry, through QSettings. The suite keeps its keys under HKEY_CURRENT_USER;
// any other root is refused, as are paths that are not plain names. QSettings creates a native
// key only when a value is written, so both kinds of access open it alike.
std::unique_ptr<QSettings> openRegistryKey(const QString &keyPath, RegistryAccess)
{
    QString normalised = keyPath;
    normalised.replace(QLatin1Char('/'), QLatin1Char('\\'));
    const QStringList components = normalised.split(QLatin1Char('\\'));
    if (components.size() < 2 || components.first() != QLatin1String("HKEY_CURRENT_USER"))
        return nullptr;
    for (const QString &component : components) {
        if (!registryrules::isPlainComponent(component))
            return nullptr;
    }
    return std::make_unique<QSettings>(normalised, QSettings::NativeFormat);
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
