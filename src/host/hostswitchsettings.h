#pragma once

#include "host/hostexport.h"

#include <QHash>
#include <QObject>
#include <QString>

// Remote switches of the host, by name and optional type.
class HOSTRUNTIME_API HostSwitchSettings : public QObject
{
    Q_OBJECT
public:
    explicit HostSwitchSettings(QObject *parent = nullptr);

    bool querySwitch(const QString &name, bool defaultValue) const;
    bool querySwitchWithType(const QString &name, const QString &type, bool defaultValue) const;

    // Sets a switch and emits switchChange().
    void setSwitch(const QString &name, bool on, const QString &type = QString());

signals:
    void switchChange();

private:
    QHash<QString, bool> m_switches; // key: type + '/' + name
};
