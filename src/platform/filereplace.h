#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

// The permission bits that a replaced file gets (POSIX; a Windows file takes its directory's).
enum class FileAccess {
    KeptOrOwnerOnly, // the old file's; owner-only for a new file
    KeptOrShared,    // the old file's; for a new file what the umask leaves of read-write for all
    OwnerOnly,       // owner-only, whatever the old file's were (secrets)
};

// Replaces the file at `path` with `contents` so that, across a failure, a crash or a power
// loss, it holds either its old content or all of the new one: the new content goes to a
// temporary file beside it ("<name>.new-<random>"), every write and the flush to the disk are
// checked, and only then is the temporary file renamed over `path` and the rename itself made
// durable (POSIX: fsync of the file and of its directory; Windows: MoveFileEx with
// MOVEFILE_WRITE_THROUGH). Once the file is replaced, temporary files of the same name that a
// writer killed mid-write left behind long ago are removed.
//
// False with *error ("<step> <path>: <the system's reason>") when a step failed. Before the
// rename the old file is then exactly as it was and the temporary file is gone; after it (the
// directory could not be synced) the new content is in place but not known to be on disk.
bool replaceFile(const QString &path, const QByteArray &contents, QString *error,
                 FileAccess access = FileAccess::KeptOrOwnerOnly);

} // namespace platform
