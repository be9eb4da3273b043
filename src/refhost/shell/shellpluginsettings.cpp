#include "host/shellpluginsettings.h"

#include "platform/registry.h"

// Without a usable registry root the store has no file: writes then end in AccessError.
ShellPluginSettings::ShellPluginSettings(QObject *parent)
    : QSettings(platform::registryKeyFile(
                    QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Corvanta\\Office\\6.0\\shell\\plugins")),
                QSettings::IniFormat, parent)
{
    setIniCodec("UTF-8");
}
