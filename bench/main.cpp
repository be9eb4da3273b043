// kpivra-bench: the plug-in's costs in time, memory and wake-ups, each printed beside a floor
// or a peer measured in the same run on the same machine.

#include "benchfigures.h"
#include "procfs.h"

#include "host/hostlog.h"
#include "host/shellapplication.h"
#include "platform/ipcnamespace.h"

#include <QCommandLineParser>
#include <QDir>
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
    {"memory", pluginMemoryFigure},
    {"popupmemory", popupMemoryFigure},
    {"dialogcycles", dialogCyclesFigure},
    {"idle", idleWakeupsFigure},
    {"verify", verifyFigure},
    {"holdback", holdbackFigure},
    {"bridge", bridgeFigure},
    {"bubble", bubbleFigure},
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

} // namespace

int main(int argc, char **argv)
{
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
    parser.addOptions({quick, only, idleSeconds});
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

    printMachine();
    std::vector<Row> rows;
    for (const Figure &figure : figures) {
        if (!onlyName.isEmpty() && onlyName != QLatin1String(figure.name))
            continue;
        for (Row &row : figure.run(options))
            rows.push_back(std::move(row));
        std::fflush(stdout);
    }
    printTable(rows);

    const QString ipcDirectory = platform::ipcDirectory();
    if (!ipcDirectory.isEmpty())
        QDir(ipcDirectory).removeRecursively();
    for (const Row &row : rows) {
        if (row.failed)
            return 1;
    }
    return 0;
}
