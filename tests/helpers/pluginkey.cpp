#include "pluginkey.h"

#include "platform/registry.h"

bool writePluginRegistryKey(const QString &accessCode, const QVariantMap &values)
{
    const std::unique_ptr<QSettings> key = platform::openRegistryKey(
        QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Corvanta\\Office\\6.0\\plugins\\kpivra"),
        platform::RegistryAccess::Write);
    if (!key)
        return false;
    key->setValue(QStringLiteral("magic"), accessCode);
    key->setValue(QStringLiteral("needLog"), true);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        key->setValue(it.key(), it.value());
    key->sync();
    return key->status() == QSettings::NoError;
}
