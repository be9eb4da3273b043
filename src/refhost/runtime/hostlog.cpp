/*
 * Writes timestamped log lines to a file, to standard error, or to both. writeInfo formats the
 * line before it takes the lock, then uses the path and the echo function that the setters stored
 * under that lock.
 */
#include "host/hostlog.h"

#include "fileappend.h"

#include <QDateTime>
#include <QMutex>
#include <QMutexLocker>

#include <cstdio>

namespace {

struct LogState
{
    QMutex mutex;
    QString path;
    // Asked only after a line has reached the file; returning true copies that line to standard
    // error as well.
    std::function<bool(const QString &, const QString &)> echo;
};

LogState &logState()
{
    static LogState state;
    return state;
}

void writeToStandardError(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

} // namespace

void HostLog::writeInfo(const QString &module, const QString &text)
{
    const QString line = QDateTime::currentDateTime().toString(Qt::ISODateWithMs)
        + QLatin1String(" [") + module + QLatin1String("] ") + text + QLatin1Char('\n');
    const QByteArray bytes = line.toUtf8();

    LogState &state = logState();
    // Held through the append and the echo call, which keeps lines of different threads apart. The
    // mutex is not recursive, so an echo function must not call HostLog itself.
    QMutexLocker locker(&state.mutex);
    // A record that cannot reach the file still reaches standard error rather than vanishing.
    if (state.path.isEmpty() || !hostruntime::appendToFile(state.path, bytes) || (state.echo && state.echo(module, text)))
        writeToStandardError(bytes);
}

void HostLog::setStandardErrorEcho(std::function<bool(const QString &, const QString &)> echo)
{
    LogState &state = logState();
    QMutexLocker locker(&state.mutex);
    state.echo = std::move(echo);
}

void HostLog::setLogFile(const QString &path)
{
    LogState &state = logState();
    QMutexLocker locker(&state.mutex);
    state.path = path;
}

QString HostLog::logFile()
{
    LogState &state = logState();
    QMutexLocker locker(&state.mutex);
    return state.path;
}
