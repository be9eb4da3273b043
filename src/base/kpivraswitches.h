#pragma once

#include <QString>

class HostSwitchSettings;

// The host's remote switches, for the controller's gate and for the pages that ask for one.
class KPivraSwitches
{
public:
    // The host's switch settings; null without.
    static HostSwitchSettings *settings();
    // A remote switch, or `defaultValue` without the host's switch settings.
    static bool query(const QString &name, bool defaultValue);
    static bool queryWithType(const QString &name, const QString &type, bool defaultValue);
};
