#pragma once

#include <QString>

namespace platform {

// Where this user's named objects live, created owner-only on first use, below an absolute
// $XDG_RUNTIME_DIR (which must exist: it is never created, and never replaced by another
// directory unless it belongs to another user) or, without one, below /tmp/kpivra-<euid>.
// The optional environment variable KPIVRA_IPC_SCOPE (letters, digits, '-' and '_') selects
// a separate namespace, so that concurrent test runs never share objects. Empty on failure,
// with the reason in *error. Windows: always empty, as kernel objects live in the logon
// session's namespace and not in a directory.
QString ipcDirectory(QString *error = nullptr);

// The file that backs the named object `name` of the given kind ("mutex", "event", "shm").
// Windows: the kernel object's name, which is `name` itself in the default scope and
// "kpivra.<scope>." followed by `name` in another; the kind is checked but not part of it.
QString ipcObjectPath(const QString &name, const char *kind, QString *error = nullptr);

} // namespace platform
