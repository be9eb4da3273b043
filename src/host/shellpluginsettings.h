#pragma once

#include "host/hostexport.h"

#include <QSettings>

// The host shell's settings of its plug-ins, a group per plug-in name (for example
// "kappcenter" with "SupportKtoviOptimize", "PluginVersion" and "PacketVersion").
class HOSTSHELL_API ShellPluginSettings : public QSettings
{
    Q_OBJECT
public:
    explicit ShellPluginSettings(QObject *parent = nullptr);
};
