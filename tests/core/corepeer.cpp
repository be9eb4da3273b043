// A second (third, ...) process for the tests of the plug-in's shared objects.
//
//   corepeer controller           host process with a controller; prints "role 0|1" on change;
//                                 the line "exit" on standard input sends the exit query; with
//                                 KPIVRA_LOAD_KTOVI set, the growth service's library is loaded first
//   corepeer collect              prints "collect 0|1": the controller's sampling decision
//   corepeer local-value KEY... [--log LOG]
//                                 prints "value TEXT" from the pages' local value store, or
//                                 "none", for each KEY; with LOG, the plug-in's log goes to that
//                                 file ("-": standard error)
//   corepeer set-local KEY VALUE LIMIT [--log LOG]
//                                 stores a local value, prints "stored", "refused" or "not
//                                 stored"; LIMIT "-" for none, else no file that it writes may
//                                 grow beyond LIMIT bytes (SIGXFSZ ignored: the write fails
//                                 as on a full disk)
//   corepeer host MODE [LOG]      host process with a main window and a controller; MODE is
//                                 foreground, background, hidden (main window not shown,
//                                 another window of the process active) or transparent (in the
//                                 foreground, opacity 0.3); prints "ready", then
//                                 "took NS MSG" for each message the controller takes (NS: the
//                                 monotonic clock in nanoseconds, within 5 ms); the lines
//                                 foreground, background, show, hide, opaque and exit on standard input
//                                 change its state; LOG is the host log file
//   corepeer send PREFIX N EVERY  appends PREFIX-1 .. PREFIX-N one by one, each under the lock,
//                                 waiting while the block is full; sets the event after every
//                                 EVERY messages and after the last

#include "base/logstream.h"
#include "filesizelimit.h"
#include "core/pluginexports.h"
#include "core/kpivra.h"
#include "growth/kwinsharedmemory.h"
#include "growth/messageblock.h"
#include "growth/sharednames.h"
#include "platform/autoresetevent.h"
#include "host/hostlog.h"
#include "host/shellapplication.h"
#include "host/shellmainwindow.h"
#include "jsapi/kpivralocalvalues.h"

#include <QLibrary>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace {

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

int runController(int argc, char **argv)
{
    ShellApplication app(argc, argv);
    // As a host loads the growth service's library: for good.
    QLibrary library(QStringLiteral(KPIVRA_KTOVI_LIBRARY));
    library.setLoadHints(QLibrary::PreventUnloadHint | QLibrary::ExportExternalSymbolsHint);
    if (qEnvironmentVariableIsSet("KPIVRA_LOAD_KTOVI") && !library.load()) {
        std::fprintf(stderr, "%s\n", qPrintable(library.errorString()));
        return 1;
    }
    AcceptHostMessage(0, 0, u"start", 0, nullptr);
    int shownRole = -1;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const int role = KPivra::instance()->holdsCheckRole() ? 1 : 0;
        if (role != shownRole) {
            shownRole = role;
            out() << "role " << role << Qt::endl;
        }
    });
    poll.start(10);

    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char line[64] = {};
        if (!fgets(line, sizeof line, stdin) || qstrcmp(line, "exit\n") != 0)
            return;
        poll.stop();
        AcceptHostMessage(0, 0, u"QxoHost:QueryProcessExit", 0, nullptr);
        out() << "exited" << Qt::endl;
    });
    return app.exec();
}

int printSamplingDecision(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    AcceptHostMessage(0, 0, u"start", 0, nullptr);
    out() << "collect " << (KPivra::instance()->isNeedCollect() ? 1 : 0) << Qt::endl;
    AcceptHostMessage(0, 0, u"QxoHost:QueryProcessExit", 0, nullptr);
    return 0;
}

// "-" for standard error.
void logTo(const char *path)
{
    if (qstrcmp(path, "-") != 0)
        HostLog::setLogFile(QString::fromLocal8Bit(path));
    LogStream::setLogEnabled(true);
}

int printLocalValues(int argc, char **argv)
{
    for (int i = 2; i < argc; ++i) {
        QByteArray plain;
        if (KPivraLocalValues::value(argv[i], &plain))
            out() << "value " << QString::fromUtf8(plain) << Qt::endl;
        else
            out() << "none" << Qt::endl;
    }
    return 0;
}

int storeLocalValue(const char *key, const char *value, const char *limit)
{
    if (qstrcmp(limit, "-") != 0) {
        if (!limitFileSize(std::strtoull(limit, nullptr, 10)))
            return 2;
    }
    switch (KPivraLocalValues::setValue(key, value)) {
    case KPivraLocalValues::SetResult::Stored:
        out() << "stored" << Qt::endl;
        break;
    case KPivraLocalValues::SetResult::Refused:
        out() << "refused" << Qt::endl;
        break;
    case KPivraLocalValues::SetResult::NotStored:
        out() << "not stored" << Qt::endl;
        break;
    }
    return 0;
}

qint64 monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int runHost(int argc, char **argv, const QString &mode)
{
    ShellApplication app(argc, argv);
    if (argc > 3)
        HostLog::setLogFile(QString::fromLocal8Bit(argv[3]));
    ShellMainWindow window;
    QWidget otherWindow; // what the user works in while the main window is hidden
    if (mode == QLatin1String("hidden")) {
        otherWindow.show();
        otherWindow.activateWindow();
    } else {
        if (mode == QLatin1String("transparent"))
            window.setWindowOpacity(0.3);
        window.setAttribute(Qt::WA_ShowWithoutActivating, mode == QLatin1String("background"));
        window.show();
        ShellApplication::instance()->setForeground(mode != QLatin1String("background"));
    }
    AcceptHostMessage(0, 0, u"start", 0, nullptr);

    int shown = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const QStringList pending = KPivra::instance()->pendingMessages();
        for (; shown < pending.size(); ++shown)
            out() << "took " << monotonicNs() << ' ' << pending.at(shown) << Qt::endl;
    });
    poll.start(5);

    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char line[64] = {};
        if (!fgets(line, sizeof line, stdin))
            return;
        const QByteArray command = QByteArray(line).trimmed();
        if (command == "foreground" || command == "background")
            ShellApplication::instance()->setForeground(command == "foreground");
        else if (command == "show")
            window.show();
        else if (command == "hide")
            window.hide();
        else if (command == "opaque")
            window.setWindowOpacity(1.0);
        else if (command == "exit")
            app.quit();
    });
    QTimer::singleShot(0, [] { out() << "ready" << Qt::endl; });
    const int status = app.exec();
    AcceptHostMessage(0, 0, u"QxoHost:QueryProcessExit", 0, nullptr);
    return status;
}

int sendMessages(const QString &prefix, int count, int every)
{
    platform::AutoResetEvent event(QLatin1String(sharednames::messageEvent));
    const auto block = tovi::KWinSharedMemory::open(QLatin1String(sharednames::messageBlock));
    if (!event.isValid() || !block->data()) {
        std::fprintf(stderr, "cannot open the message block or event\n");
        return 1;
    }
    for (int n = 1; n <= count; ++n) {
        QString error;
        // A full block waits for a host to empty it.
        while (!messageblock::append(*block, {prefix + QLatin1Char('-') + QString::number(n)}, &error)) {
            event.set();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (n % every == 0 || n == count)
            event.set();
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 3 && qstrcmp(argv[argc - 2], "--log") == 0) {
        logTo(argv[argc - 1]);
        argc -= 2;
    }
    const QString command = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const QString name = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    if (command == QLatin1String("controller"))
        return runController(argc, argv);
    if (command == QLatin1String("collect"))
        return printSamplingDecision(argc, argv);
    if (command == QLatin1String("local-value") && argc >= 3)
        return printLocalValues(argc, argv);
    if (command == QLatin1String("set-local") && argc == 5)
        return storeLocalValue(argv[2], argv[3], argv[4]);
    if (command == QLatin1String("host") && (argc == 3 || argc == 4))
        return runHost(argc, argv, name);
    if (command == QLatin1String("send") && argc == 5)
        return sendMessages(name, QString::fromLocal8Bit(argv[3]).toInt(), qMax(1, QString::fromLocal8Bit(argv[4]).toInt()));
    std::fprintf(stderr, "usage: corepeer controller | collect | local-value KEY..."
                         " | set-local KEY VALUE LIMIT | host MODE [LOG] | send PREFIX N EVERY"
                         " (--log LOG last)\n");
    return 2;
}
