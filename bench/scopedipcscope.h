#pragma once

#include <QByteArray>

// While it lives, the bench and the child processes it starts use the IPC scope `name`; the
// scope's objects are removed at the end and the previous scope comes back.
class ScopedIpcScope
{
public:
    explicit ScopedIpcScope(const QByteArray &name);
    ~ScopedIpcScope();
    ScopedIpcScope(const ScopedIpcScope &) = delete;
    ScopedIpcScope &operator=(const ScopedIpcScope &) = delete;

private:
    const QByteArray m_previous;
};
