#pragma once

#include <QString>

namespace platform {

using ModuleHandle = void *;

// A module already loaded in this process, found by its base name ("ktovi"), or null.
// Never loads anything.
// The handle is borrowed, as from GetModuleHandle: callers never close it. (The POSIX
// backend keeps the module loaded from then on, so resolved symbols stay valid.)
ModuleHandle findLoadedModule(const QString &baseName);
// An exported symbol of a module, or null.
void *resolveSymbol(ModuleHandle module, const char *symbol);
// The full path of the module that contains `address` (code or data), or empty.
QString modulePathOf(const void *address);
// The base name under which a module file is known to findLoadedModule: the file name
// without its directory, the platform's prefix ("lib") and everything from the first '.'.
QString moduleBaseName(const QString &modulePath);

} // namespace platform
