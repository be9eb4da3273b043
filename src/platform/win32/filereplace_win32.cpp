#include "platform/filereplace.h"

#include "platform/filereplace_p.h"
#include "win32support.h"

#include <QDir>

namespace platform {

namespace {

using win32::systemError;
using win32::wide;

bool writeAll(HANDLE file, const QByteArray &contents)
{
    const char *next = contents.constData();
    qint64 left = contents.size();
    while (left > 0) {
        DWORD written = 0;
        if (!WriteFile(file, next, DWORD(left), &written, nullptr))
            return false;
        if (written == 0) {
            SetLastError(ERROR_DISK_FULL);
            return false;
        }
        next += written;
        left -= written;
    }
    return true;
}

// Creates a new temporary file for `target`.
HANDLE createTemporary(const QString &target, QString *temporary)
{
    for (;;) {
        *temporary = filereplace::temporaryName(target);
        HANDLE file = CreateFileW(wide(*temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS)
            return file;
    }
}

} // namespace

// Permission bits are POSIX's: a new Windows file takes its directory's access list.
bool replaceFile(const QString &path, const QByteArray &contents, QString *error, FileAccess)
{
    const QString target = QDir::toNativeSeparators(path);
    QString temporary;
    HANDLE file = createTemporary(target, &temporary);
    if (file == INVALID_HANDLE_VALUE) {
        *error = systemError("cannot create a temporary file for", target);
        return false;
    }
    // The first step that failed, with its error code; the file is closed either way.
    const char *failedStep = nullptr;
    DWORD code = ERROR_SUCCESS;
    if (!writeAll(file, contents))
        failedStep = "cannot write";
    else if (!FlushFileBuffers(file))
        failedStep = "cannot flush to disk";
    if (failedStep)
        code = GetLastError();
    if (!CloseHandle(file) && !failedStep) {
        failedStep = "cannot close";
        code = GetLastError();
    }
    if (failedStep) {
        *error = systemError(failedStep, temporary, code);
        DeleteFileW(wide(temporary).c_str());
        return false;
    }
    if (!MoveFileExW(wide(temporary).c_str(), wide(target).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        *error = systemError("cannot replace", target);
        DeleteFileW(wide(temporary).c_str());
        return false;
    }
    filereplace::removeStaleTemporaries(path);
    return true;
}

} // namespace platform
