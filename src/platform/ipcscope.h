#pragma once

#include <QString>

#include <optional>

// What every backend's named objects share: the rules of the scope from KPIVRA_IPC_SCOPE and of
// an object's kind. The backends decide what a scope and a kind become (a directory, a name
// prefix).
namespace platform::ipcscope {

// Letters, digits, '-' and '_': the characters of a scope.
bool isScopeCharacter(uint c);

// The scope that KPIVRA_IPC_SCOPE selects: empty when the variable is unset; none, with the
// reason in *error, when it is set to anything but a non-empty run of scope characters.
std::optional<QString> fromEnvironment(QString *error);

// A kind of named object ("mutex", "event", "shm"): non-empty lower-case letters.
bool isObjectKind(const char *kind);

} // namespace platform::ipcscope
