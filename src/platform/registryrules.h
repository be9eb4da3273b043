#pragma once

#include <QString>

// What both backends' registry keys share: which components a key path may have, so that a key
// path means the same on every platform.
namespace platform::registryrules {

// A plain name: nothing that the file system or Windows would read as a relative step, a drive,
// a device or a separator, and no control character.
bool isPlainComponent(const QString &component);

// Why writeRegistryValues() refuses a value name: empty for a name directly under the key
// (not empty, no "/" or "\\").
QString valueNameProblem(const QString &name);

} // namespace platform::registryrules
