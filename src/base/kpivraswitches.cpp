/*
 * Asks the host for a remote switch on each call and caches nothing, falling back to the caller's
 * default while the host application or its switch settings are absent.
 */
#include "base/kpivraswitches.h"

#include "host/hostapplication.h"
#include "host/hostswitchsettings.h"

HostSwitchSettings *KPivraSwitches::settings()
{
    const HostApplication *app = HostApplication::instance();
    // Either absence gives the same null, so callers need one test.
    return app ? app->switchSettings() : nullptr;
}

bool KPivraSwitches::query(const QString &name, bool defaultValue)
{
    const HostSwitchSettings *switches = settings();
    return switches ? switches->querySwitch(name, defaultValue) : defaultValue;
}

bool KPivraSwitches::queryWithType(const QString &name, const QString &type, bool defaultValue)
{
    const HostSwitchSettings *switches = settings();
    return switches ? switches->querySwitchWithType(name, type, defaultValue) : defaultValue;
}
