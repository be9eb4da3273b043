#pragma once

#include <QProcess>
#include <QStringList>

// A helper program run as a separate process, read line by line from its standard output.
// Killed when the object goes away.
class PeerProcess
{
public:
    PeerProcess(const QString &program, const QStringList &arguments);
    ~PeerProcess();

    // Waits for the next output line; empty when none came in time or the process ended.
    QString nextLine(int timeoutMs = 10000);
    // Skips lines until one equals `line`; false when it did not come in time.
    bool waitForLine(const QString &line, int timeoutMs = 10000);
    // SIGKILL, then wait for the end.
    void kill();
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
};
