#pragma once

#include "platform/ipcnamespace.h"

#include <QByteArray>
#include <QDir>

#include <cstdlib>
#include <unistd.h>

// Gives the fuzz process a named-object scope of its own, so that fuzz runs side by side and
// the product's own objects never meet; the scope's directory goes when the process exits.
inline void useOwnIpcScope()
{
    qputenv("KPIVRA_IPC_SCOPE", "fuzz-" + QByteArray::number(qint64(getpid())));
    std::atexit([] { QDir(platform::ipcDirectory()).removeRecursively(); });
}
