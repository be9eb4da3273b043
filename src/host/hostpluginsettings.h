#pragma once

#include "host/hostexport.h"

#include <QSettings>

// The host runtime's settings for plug-ins: one store per scope, a group per plug-in or
// feature (for example "kpivra", or "officespace/loginwin/new").
class HOSTRUNTIME_API HostPluginSettings : public QSettings
{
    Q_OBJECT
public:
    explicit HostPluginSettings(QSettings::Scope scope, QObject *parent = nullptr);
};
