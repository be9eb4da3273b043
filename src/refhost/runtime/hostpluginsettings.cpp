#include "host/hostpluginsettings.h"

#include "platform/registry.h"

namespace {

// Without a usable registry root the store has no file: writes then end in AccessError.
QString keyFile(QSettings::Scope scope)
{
    return platform::registryKeyFile(
        scope == QSettings::SystemScope
            ? QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvanta\\Office\\6.0\\plugins\\host")
            : QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Corvanta\\Office\\6.0\\plugins\\host"));
}

} // namespace

HostPluginSettings::HostPluginSettings(QSettings::Scope scope, QObject *parent)
    : QSettings(keyFile(scope), QSettings::IniFormat, parent)
{
    setIniCodec("UTF-8");
}
