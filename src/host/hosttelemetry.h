#pragma once

#include <QHash>
#include <QString>

// Data-collection events of the host.
class HostTelemetry
{
public:
    // Posts one event: one JSON line {"name", "fields", "args"} in the telemetry file.
    static void postGeneralEvent(const QString &name, const QHash<QString, QString> &fields,
                                 int arg1, int arg2, int arg3, bool flag);
    // Stable device UUID text ("xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx").
    static QString getUuid();

    // Where events go; empty (the default) drops them.
    static void setEventFile(const QString &path);
    // Replaces the device UUID (tests); empty restores the stored one.
    static void setUuidOverride(const QString &uuid);
};
