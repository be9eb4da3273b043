#pragma once

#include <QString>

#include <optional>

// What every backend's named objects share: the rules of the scope from KPIVRA_IPC_SCOPE and of
// an object's name and kind. The backends decide what a scope and a kind become (a directory, a name
// prefix).
namespace platform::ipcscope {

// Letters, digits, '-' and '_': the characters of a scope.
bool isScopeCharacter(uint c);

// The scope that KPIVRA_IPC_SCOPE selects: empty when the variable is unset; none, with the
// reason in *error, when it is set to anything but a non-empty run of scope characters.
std::optional<QString> fromEnvironment(QString *error);

// Why `name` cannot name an object of `kind` ("mutex", "event", "shm": non-empty lower-case
// letters) on any backend; empty when it can.
QString objectProblem(const QString &name, const char *kind);

} // namespace platform::ipcscope
