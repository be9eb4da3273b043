#pragma once

#include <QString>
#include <QStringList>

// Run information about the plug-ins of this process.
class HostPluginInfo
{
public:
    static bool collectRunInfoByModuleName(const QString &moduleName);
    // Every registration so far, in order (one entry per call).
    static QStringList collectedModuleNames();
};
