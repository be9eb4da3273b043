#pragma once

// Small helpers shared by the Win32 backend's files; not part of the platform interface.

#include "platform/ipcerror.h"

#include <QString>

#include <windows.h>

namespace platform::win32 {

// The text of a Win32 error code, as FormatMessageW gives it, without the trailing newline.
inline QString errorText(DWORD code)
{
    wchar_t *buffer = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                            | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<wchar_t *>(&buffer), 0,
                                        nullptr);
    QString text = length ? QString::fromWCharArray(buffer, int(length)).trimmed()
                          : QLatin1String("error ") + QString::number(code);
    LocalFree(buffer);
    return text;
}

// "<action> <what>: <error text>", the form every error text of this backend takes.
inline QString systemError(const char *action, const QString &what, DWORD code = GetLastError())
{
    return QLatin1String(action) + QLatin1Char(' ') + what + QLatin1String(": ") + errorText(code);
}

// The code of a failed call's Win32 error.
inline IpcError errorOf(DWORD code)
{
    switch (code) {
    case ERROR_ACCESS_DENIED:
        return IpcError::PermissionDenied;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return IpcError::NotFound;
    case ERROR_INVALID_HANDLE: // the name belongs to an object of another kind
        return IpcError::ObjectRefused;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_COMMITMENT_LIMIT:
    case ERROR_NO_SYSTEM_RESOURCES:
    case ERROR_TOO_MANY_OPEN_FILES:
        return IpcError::OutOfResources;
    default:
        return IpcError::SystemError;
    }
}

// Records the failure of the call that just failed as systemError() words it, with its code.
inline bool failWithLastError(IpcFailure *failure, const char *action, const QString &what)
{
    const DWORD code = GetLastError();
    return failure->set(errorOf(code), systemError(action, what, code));
}

// A wide, zero-terminated copy of a QString for the W functions.
inline std::wstring wide(const QString &text)
{
    return text.toStdWString();
}

// Owns a kernel object handle; closes it when it goes.
class Handle
{
public:
    explicit Handle(HANDLE handle = nullptr)
        : m_handle(handle)
    {
    }
    ~Handle() { reset(); }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;

    HANDLE get() const { return m_handle; }
    bool isValid() const { return m_handle != nullptr; }
    void reset(HANDLE handle = nullptr)
    {
        if (m_handle)
            CloseHandle(m_handle);
        m_handle = handle;
    }

private:
    HANDLE m_handle;
};

} // namespace platform::win32
