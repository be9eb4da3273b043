#pragma once

// What both backends of platform::replaceFile share: the names of its temporary files.

#include <QString>

namespace platform::filereplace {

// A new name for a temporary file beside `target`: "<target>.new-<random letters>".
QString temporaryName(const QString &target);

// Removes the temporary files of `target` untouched for longer than any write takes, which
// only a writer that died mid-write leaves; a file that cannot be removed is left as it is.
void removeStaleTemporaries(const QString &target);

} // namespace platform::filereplace
