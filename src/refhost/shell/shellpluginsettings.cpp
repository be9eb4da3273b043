#include "host/shellpluginsettings.h"

#include "platform/registry.h"

namespace {

// Without a usable registry the store has nowhere to keep values: writes then end in
// AccessError.
platform::RegistryKeyLocation keyLocation()
{
    return platform::registryKeyLocation(
        QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Corvanta\\Office\\6.0\\shell\\plugins"));
}

} // namespace

ShellPluginSettings::ShellPluginSettings(QObject *parent)
    : QSettings(keyLocation().name, keyLocation().format, parent)
{
    setIniCodec("UTF-8");
}
