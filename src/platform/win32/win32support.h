#pragma once

// Small helpers shared by the Win32 backend's files; not part of the platform interface.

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
