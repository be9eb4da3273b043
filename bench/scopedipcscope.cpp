/*
 * Swaps an environment variable for the object's lifetime; the destructor looks up and deletes the
 * IPC directory before restoring the old value.
 */
#include "scopedipcscope.h"

#include "platform/ipcnamespace.h"

#include <QDir>

ScopedIpcScope::ScopedIpcScope(const QByteArray &name)
    : m_previous(qgetenv("KPIVRA_IPC_SCOPE"))
{
    qputenv("KPIVRA_IPC_SCOPE", name);
}

ScopedIpcScope::~ScopedIpcScope()
{
    const QString directory = platform::ipcDirectory();
    if (!directory.isEmpty())
        QDir(directory).removeRecursively();
    qputenv("KPIVRA_IPC_SCOPE", m_previous);
}
