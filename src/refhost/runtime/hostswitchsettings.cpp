/*
 * Keeps on/off switches in a map and returns the caller's default for one that was not set.
 * switchChange is emitted after each setSwitch, even when the value stays the same.
 */
#include "host/hostswitchsettings.h"

namespace {

QString switchKey(const QString &name, const QString &type)
{
    // An empty type keeps its slash: name "a" is stored as "/a", apart from "t/a".
    return type + QLatin1Char('/') + name;
}

} // namespace

HostSwitchSettings::HostSwitchSettings(QObject *parent)
    : QObject(parent)
{
}

bool HostSwitchSettings::querySwitch(const QString &name, bool defaultValue) const
{
    return querySwitchWithType(name, QString(), defaultValue);
}

bool HostSwitchSettings::querySwitchWithType(const QString &name, const QString &type,
                                             bool defaultValue) const
{
    return m_switches.value(switchKey(name, type), defaultValue);
}

void HostSwitchSettings::setSwitch(const QString &name, bool on, const QString &type)
{
    m_switches.insert(switchKey(name, type), on);
    emit switchChange();
}
