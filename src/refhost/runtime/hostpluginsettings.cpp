#include "host/hostpluginsettings.h"

#include "platform/registry.h"

namespace {

// Without a usable registry the store has nowhere to keep values: writes then end in
// AccessError.
platform::RegistryKeyLocation keyLocation(QSettings::Scope scope)
{
    return platform::registryKeyLocation(
        scope == QSettings::SystemScope
            ? QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvanta\\Office\\6.0\\plugins\\host")
            : QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Corvanta\\Office\\6.0\\plugins\\host"));
}

} // namespace

HostPluginSettings::HostPluginSettings(QSettings::Scope scope, QObject *parent)
    : QSettings(keyLocation(scope).name, keyLocation(scope).format, parent)
{
    setIniCodec("UTF-8");
}
