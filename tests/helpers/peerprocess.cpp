/*
 * Starts the program in the constructor and reads its output with blocking waits. nextLine() does
 * the reading, and waitForLine() repeats it, so lines skipped on the way are used up.
 */
#include "peerprocess.h"

#include <QDeadlineTimer>

PeerProcess::PeerProcess(const QString &program, const QStringList &arguments)
{
    // The program's error output goes to the test's own and does not mix with the lines read.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(program, arguments);
    m_process.waitForStarted();
}

PeerProcess::~PeerProcess()
{
    if (m_process.state() != QProcess::NotRunning)
        kill();
}

QString PeerProcess::nextLine(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!m_process.canReadLine()) {
        // The last line can arrive together with the end, so the buffer is asked once more.
        if (m_process.state() == QProcess::NotRunning || deadline.hasExpired())
            return m_process.canReadLine() ? QString::fromUtf8(m_process.readLine()).trimmed() : QString();
        m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    return QString::fromUtf8(m_process.readLine()).trimmed();
}

bool PeerProcess::waitForLine(const QString &line, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        const QString next = nextLine(int(qMax<qint64>(1, deadline.remainingTime())));
        if (next == line)
            return true;
        // While the process runs, an empty result may be a blank line and does not end the search.
        if (next.isEmpty() && m_process.state() == QProcess::NotRunning)
            return false;
    }
    return false;
}

void PeerProcess::kill()
{
    m_process.kill();
    m_process.waitForFinished(10000);
}
