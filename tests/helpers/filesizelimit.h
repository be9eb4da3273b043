#pragma once

#include <QtGlobal>

// Limits the size of every file this process writes to `bytes`, as a full disk would: writes
// beyond it fail instead of ending the process. False where the system has no such limit
// (Windows) or refuses it.
bool limitFileSize(quint64 bytes);

// The same limit for the life of the object only, for this process and the processes it starts
// meanwhile; the old limit is back after it. Not active where the system has no such limit.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(quint64 bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    bool active() const { return m_active; }

private:
    bool m_active = false;
    quint64 m_oldLimit = 0;
    quint64 m_oldMaximum = 0;
    void (*m_oldHandler)(int) = nullptr;
};
