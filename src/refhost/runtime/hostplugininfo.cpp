/*
 * Records module names in a process-wide list guarded by a mutex, in call order and with
 * duplicates kept; readers get a copy, so later additions do not change it.
 */
#include "host/hostplugininfo.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

struct PluginInfoState
{
    QMutex mutex;
    QStringList moduleNames;
};

PluginInfoState &pluginInfoState()
{
    static PluginInfoState state;
    return state;
}

} // namespace

bool HostPluginInfo::collectRunInfoByModuleName(const QString &moduleName)
{
    PluginInfoState &state = pluginInfoState();
    QMutexLocker locker(&state.mutex);
    state.moduleNames.append(moduleName);
    return true;
}

QStringList HostPluginInfo::collectedModuleNames()
{
    PluginInfoState &state = pluginInfoState();
    QMutexLocker locker(&state.mutex);
    return state.moduleNames;
}
