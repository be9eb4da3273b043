// A second process for the platform tests: it opens the same named objects as the test,
// acts on them once and reports on stdout, one word per line.
//
//   hold-mutex NAME                 lock, print "locked", hold until stdin closes, "released"
//   try-mutex NAME                  print "acquired" or "busy"
//   set-event NAME [COUNT]          set the event COUNT times (1)
//   wait-event TIMEOUT NAME [NAME]  print "ready", wait, print the index, "timeout" or "failed"
//   write-shm NAME SIZE OFFSET TEXT create or open, write TEXT at OFFSET, print "creator"/"opened"
//   read-shm NAME SIZE              print "creator"/"opened", the mapped size, the text at 0
//   foreground                      print "true" or "false" (a QCoreApplication only)
//   ipc-dir                         ask Qt for its runtime directory, as a Qt host does (Qt
//                                   creates a missing $XDG_RUNTIME_DIR), then print the
//                                   named objects' directory
//
// It inherits KPIVRA_IPC_SCOPE from the test. Exit code 0 when the command could run, 1 when
// an object was invalid (its error on stderr), 2 for a usage error.

#include "platform/autoresetevent.h"
#include "platform/foreground.h"
#include "platform/ipcnamespace.h"
#include "platform/namedmutex.h"
#include "platform/sharedmemorysegment.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QStringList>

#include <cstdio>
#include <cstring>

namespace {

void say(const QString &line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int invalid(const QString &error)
{
    std::fputs((error + QLatin1Char('\n')).toUtf8().constData(), stderr);
    return 1;
}

void waitForStdinToClose()
{
    while (std::fgetc(stdin) != EOF) {
    }
}

int holdMutex(const QString &name)
{
    platform::NamedMutex mutex(name);
    if (!mutex.lock())
        return invalid(mutex.errorString());
    say(QStringLiteral("locked"));
    waitForStdinToClose();
    mutex.unlock();
    say(QStringLiteral("released"));
    return 0;
}

int tryMutex(const QString &name)
{
    platform::NamedMutex mutex(name);
    if (!mutex.isValid())
        return invalid(mutex.errorString());
    const bool acquired = mutex.tryLock();
    say(acquired ? QStringLiteral("acquired") : QStringLiteral("busy"));
    if (acquired)
        mutex.unlock();
    return 0;
}

int setEvent(const QString &name, int count)
{
    platform::AutoResetEvent event(name);
    if (!event.isValid())
        return invalid(event.errorString());
    for (int i = 0; i < count; ++i) {
        if (!event.set())
            return invalid(QStringLiteral("set failed"));
    }
    return 0;
}

int waitEvent(int timeoutMs, const QStringList &names)
{
    platform::AutoResetEvent first(names.at(0));
    platform::AutoResetEvent second(names.value(1, names.at(0)));
    for (const platform::AutoResetEvent *event : {&first, &second}) {
        if (!event->isValid())
            return invalid(event->errorString());
    }
    say(QStringLiteral("ready"));
    const int result = names.size() == 1 ? platform::AutoResetEvent::waitAny({&first}, timeoutMs)
                                         : platform::AutoResetEvent::waitAny({&first, &second},
                                                                             timeoutMs);
    if (result == platform::AutoResetEvent::WaitTimedOut)
        say(QStringLiteral("timeout"));
    else if (result == platform::AutoResetEvent::WaitFailed)
        say(QStringLiteral("failed"));
    else
        say(QString::number(result));
    return 0;
}

bool openSegment(platform::SharedMemorySegment &segment, const QString &size)
{
    if (!segment.createOrOpen(size.toUInt()) || !segment.map())
        return false;
    say(segment.isCreator() ? QStringLiteral("creator") : QStringLiteral("opened"));
    return true;
}

int writeSegment(const QString &name, const QString &size, quint32 offset, const QString &text)
{
    platform::SharedMemorySegment segment(name);
    if (!openSegment(segment, size))
        return invalid(segment.errorString());
    const QByteArray bytes = text.toUtf8();
    if (offset + static_cast<quint32>(bytes.size()) > segment.mappedSize())
        return invalid(QStringLiteral("text does not fit"));
    std::memcpy(static_cast<char *>(segment.data()) + offset, bytes.constData(), bytes.size());
    return 0;
}

int readSegment(const QString &name, const QString &size)
{
    platform::SharedMemorySegment segment(name);
    if (!openSegment(segment, size))
        return invalid(segment.errorString());
    const char *data = static_cast<const char *>(segment.data());
    say(QString::number(segment.mappedSize()));
    say(QString::fromUtf8(data, static_cast<int>(qstrnlen(data, segment.mappedSize()))));
    return 0;
}

int printIpcDirectory()
{
    QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    QString error;
    const QString dir = platform::ipcDirectory(&error);
    if (dir.isEmpty())
        return invalid(error);
    say(dir);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString command = args.value(0);
    const auto argCount = args.size() - 1;

    if (command == QLatin1String("hold-mutex") && argCount == 1)
        return holdMutex(args.at(1));
    if (command == QLatin1String("try-mutex") && argCount == 1)
        return tryMutex(args.at(1));
    if (command == QLatin1String("set-event") && (argCount == 1 || argCount == 2))
        return setEvent(args.at(1), args.value(2, QStringLiteral("1")).toInt());
    if (command == QLatin1String("wait-event") && (argCount == 2 || argCount == 3))
        return waitEvent(args.at(1).toInt(), args.mid(2));
    if (command == QLatin1String("write-shm") && argCount == 4)
        return writeSegment(args.at(1), args.at(2), args.at(3).toUInt(), args.at(4));
    if (command == QLatin1String("read-shm") && argCount == 2)
        return readSegment(args.at(1), args.at(2));
    if (command == QLatin1String("foreground") && argCount == 0) {
        say(platform::isForegroundProcess() ? QStringLiteral("true") : QStringLiteral("false"));
        return 0;
    }
    if (command == QLatin1String("ipc-dir") && argCount == 0)
        return printIpcDirectory();
    std::fputs("usage: kpivra_ipcpeer COMMAND ARGS (see the source)\n", stderr);
    return 2;
}
