// kpivra-bench: the plug-in's costs in time, memory and wake-ups, each printed beside a floor
// or a peer measured in the same run on the same machine.

#include "benchfigures.h"
#include "procfs.h"

#include "host/hostlog.h"
#include "host/shellapplication.h"

#include <QCommandLineParser>
#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <cstring>

#include <sys/utsname.h>
#include <unistd.h>

namespace {

struct Figure
{
    const char *name;
    std::vector<Row> (*run)(const BenchOptions &);
};

const Figure figures[] = {
    {"log", logRecordFigure},
    {"ticker", tickerFigure},
    {"latency", wakeLatencyFigure},
    {"popup", popupFigure},
    {"coldpopup", coldPopupFigure},
    {"memory", pluginMemoryFigure},
    {"popupmemory", popupMemoryFigure},
    {"dialogcycles", dialogCyclesFigure},
    {"idle", idleWakeupsFigure},
    {"verify", verifyFigure},
    {"holdback", holdbackFigure},
    {"bridge", bridgeFigure},
    {"bubble", bubbleFigure},
    {"contention", contentionFigure},
};

void printMachine()
{
    utsname system{};
    uname(&system);
    std::printf("machine: %ld CPUs online, %s; Linux %s; Qt %s\n\n", sysconf(_SC_NPROCESSORS_ONLN),
                procField("/proc/cpuinfo", "model name").c_str(), system.release, qVersion());
}

QString figureNames()
{
    QStringList names;
    for (const Figure &figure : figures)
        names << QLatin1String(figure.name);
    return names.join(QLatin1String(", "));
}

bool isFigureName(const QString &name)
{
    for (const Figure &figure : figures) {
        if (name == QLatin1String(figure.name))
            return true;
    }
    return false;
}

// The off-screen platform says so whenever the code under measurement asks a window for
// something it cannot do without a screen (raise it, pass on its size limits). Those notices
// are dropped; every other message goes on to the default handler.
QtMessageHandler defaultMessageHandler = nullptr;

void dropPlatformNotices(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("This plugin does not support "))
        && QGuiApplication::platformName() == QLatin1String("offscreen"))
        return;
    defaultMessageHandler(type, context, message);
}

} // namespace

int main(int argc, char **argv)
{
    // Child processes run this main too: all of them get the handler.
    defaultMessageHandler = qInstallMessageHandler(dropPlatformNotices);
    if (argc > 1 && std::strcmp(argv[1], wakeWriterCommand) == 0)
        return wakeWriterMain(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], pluginMemoryCommand) == 0)
        return pluginMemoryMain(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], popupMemoryCommand) == 0)
        return popupMemoryMain(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], dialogCyclesCommand) == 0)
        return dialogCyclesMain(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], copyDataListenerCommand) == 0)
        return copyDataListenerMain(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], intakeWriterCommand) == 0)
        return intakeWriterMain(argc, argv);

    // Headless, and with named objects of its own that only its child processes share.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("KPIVRA_IPC_SCOPE", "bench-" + QByteArray::number(getpid()));
    // A child that dies makes a write to its pipe fail instead of ending the bench.
    std::signal(SIGPIPE, SIG_IGN);

    // The plug-in and the host read their registry and data directories from here, never the
    // user's; set before anything reads them, and inherited by every child process.
    const QTemporaryDir scratch;
    if (!scratch.isValid()) {
        std::fprintf(stderr, "kpivra-bench: cannot create a temporary directory\n");
        return 1;
    }
    qputenv("KPIVRA_REGISTRY_ROOT", QFile::encodeName(scratch.filePath(QStringLiteral("registry"))));
    qputenv("KPIVRA_HOST_DATA", QFile::encodeName(scratch.filePath(QStringLiteral("data"))));
    // A session's private runtime directory, which Qt and the named objects look for; the
    // bench's processes have no session of their own.
    const QString runtime = scratch.filePath(QStringLiteral("runtime"));
    if (!QDir().mkdir(runtime) || !QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        std::fprintf(stderr, "kpivra-bench: cannot create %s\n", qPrintable(runtime));
        return 1;
    }
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));

    // The host's application object: the pop-up figures run the controller in this process.
    ShellApplication app(argc, argv);
    // The host log (the pop-ups write to it) goes to a file rather than into the report.
    HostLog::setLogFile(scratch.filePath(QStringLiteral("host.log")));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Measures the plug-in against floors and peers run beside it.\nFigures: ")
        + figureNames());
    parser.addHelpOption();
    const QCommandLineOption quick(QStringLiteral("quick"),
                                   QStringLiteral("Short runs with fewer samples (a smoke run)."));
    const QCommandLineOption only(QStringLiteral("only"), QStringLiteral("Run only this figure."),
                                  QStringLiteral("name"));
    const QCommandLineOption idleSeconds(
        QStringLiteral("idle-seconds"),
        QStringLiteral("Length of the idle window of the wake-up figure (default 60, 5 with --quick)."),
        QStringLiteral("seconds"));
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("Also write the table to this JSON file."),
                                  QStringLiteral("file"));
    const QCommandLineOption compare(
        QStringLiteral("compare"),
        QStringLiteral("Print each row's change against a table that --json wrote, and judge the goals "
                       "\"no worse\" against it."),
        QStringLiteral("old.json"));
    parser.addOptions({quick, only, idleSeconds, json, compare});
    parser.process(app);

    BenchOptions options;
    options.quick = parser.isSet(quick);
    options.idleSeconds = options.quick ? 5 : 60;
    if (parser.isSet(idleSeconds)) {
        bool ok = false;
        options.idleSeconds = parser.value(idleSeconds).toInt(&ok);
        if (!ok || options.idleSeconds < 1) {
            std::fprintf(stderr, "kpivra-bench: --idle-seconds needs a whole number >= 1\n");
            return 2;
        }
    }
    const QString onlyName = parser.value(only);
    if (!onlyName.isEmpty() && !isFigureName(onlyName)) {
        std::fprintf(stderr, "kpivra-bench: no figure \"%s\" (figures: %s)\n",
                     onlyName.toLocal8Bit().constData(), figureNames().toLocal8Bit().constData());
        return 2;
    }

    std::vector<Row> before;
    if (parser.isSet(compare)) {
        std::string error;
        if (!readJson(QFile::encodeName(parser.value(compare)).toStdString(), &before, &error)) {
            std::fprintf(stderr, "kpivra-bench: %s\n", error.c_str());
            return 2;
        }
    }

    printMachine();
    std::vector<Row> rows;
    for (const Figure &figure : figures) {
        if (!onlyName.isEmpty() && onlyName != QLatin1String(figure.name))
            continue;
        for (Row &row : figure.run(options))
            rows.push_back(std::move(row));
        std::fflush(stdout);
    }
    printTable(rows, before);
    if (parser.isSet(compare))
        printComparison(rows, before, onlyName.isEmpty());
    if (parser.isSet(json)) {
        std::string error;
        if (!writeJson(QFile::encodeName(parser.value(json)).toStdString(), rows, &error)) {
            std::fprintf(stderr, "kpivra-bench: %s\n", error.c_str());
            return 1;
        }
    }

    for (const Row &row : rows) {
        if (row.failed)
            return 1;
    }
    return 0;
}
