#include "shelloptions.h"

#include <QCommandLineParser>
#include <QFile>
#include <QRegularExpression>
#include <QUuid>

namespace {

QCommandLineOption valueOption(const char *name, const char *description, const char *valueName)
{
    return QCommandLineOption(QString::fromLatin1(name), QString::fromLatin1(description),
                              QString::fromLatin1(valueName));
}

bool parseWindowSize(const QString &text, QSize *size)
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,5})x(\\d{1,5})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    *size = QSize(match.captured(1).toInt(), match.captured(2).toInt());
    return !size->isEmpty();
}

} // namespace

bool ShellOptions::asksForHelpOrVersion(int argc, char **argv)
{
    static const QByteArrayList helpOrVersion{"-h", "--help", "-?", "--help-all", "-v",
                                              "--version"};
    for (int i = 1; i < argc; ++i) {
        if (helpOrVersion.contains(QByteArray(argv[i])))
            return true;
    }
    return false;
}

QStringList ShellOptions::takeArgumentsFromQt(int &argc, char **argv)
{
    QStringList taken;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "--plugin") {
            taken << QFile::decodeName(argument);
            if (i + 1 < argc) // else the parser reports the missing value
                taken << QFile::decodeName(argv[++i]);
        } else if (argument.startsWith("--plugin=")) {
            taken << QFile::decodeName(argument);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    argv[argc] = nullptr;
    return taken;
}

bool ShellOptions::parse(const QStringList &arguments, ShellOptions *options, QString *error)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Reference host shell: opens a main window with tabs and loads the plug-in library,\n"
        "sends it its start message and, on quitting, the exit query."));
    parser.addHelpOption();
    parser.addVersionOption();

    const QCommandLineOption plugin = valueOption(
        "plugin", "Plug-in library to load (default: the one of this build tree).", "path");
    const QCommandLineOption noPlugin(QStringLiteral("no-plugin"),
                                      QStringLiteral("Run the shell without loading a plug-in."));
    const QCommandLineOption registry = valueOption(
        "registry", "Root directory of the registry stand-in (KPIVRA_REGISTRY_ROOT).", "dir");
    const QCommandLineOption ipcScope = valueOption(
        "ipc-scope", "Namespace of the named shared objects (KPIVRA_IPC_SCOPE).", "scope");
    const QCommandLineOption log = valueOption(
        "log", "Append the host log to this file (default: standard error).", "file");
    const QCommandLineOption telemetry = valueOption(
        "telemetry", "Append data-collection events to this file, one JSON line each.", "file");
    const QCommandLineOption deviceUuid = valueOption(
        "device-uuid", "Device UUID to report instead of the stored one.", "uuid");
    const QCommandLineOption data = valueOption(
        "data", "Root of the host's data directories (KPIVRA_HOST_DATA).", "dir");
    const QCommandLineOption screenshot = valueOption(
        "screenshot", "Write a PNG of the main window and the windows over it before quitting.",
        "file");
    const QCommandLineOption quitAfter = valueOption(
        "quit-after", "Quit after this many seconds (fractions allowed).", "seconds");
    const QCommandLineOption background = QCommandLineOption(
        QStringLiteral("background"),
        QStringLiteral("Show the main window without activating it."));
    const QCommandLineOption windowSize = valueOption(
        "window-size", "Size of the main window's client area (default: 960x640, DPI-scaled).",
        "widthxheight");
    parser.addOptions({plugin, noPlugin, registry, ipcScope, log, telemetry, deviceUuid, data,
                       screenshot, quitAfter, background, windowSize});
    parser.process(arguments);

    if (parser.isSet(plugin) && parser.isSet(noPlugin)) {
        *error = QStringLiteral("--plugin and --no-plugin exclude each other");
        return false;
    }
    options->loadPlugin = !parser.isSet(noPlugin);
    options->pluginPath = parser.isSet(plugin) ? parser.value(plugin)
                                               : QString::fromUtf8(KPIVRA_DEFAULT_PLUGIN);
    options->registryRoot = parser.value(registry);
    options->ipcScope = parser.value(ipcScope);
    options->logFile = parser.value(log);
    options->telemetryFile = parser.value(telemetry);
    options->dataRoot = parser.value(data);
    options->screenshotFile = parser.value(screenshot);
    options->background = parser.isSet(background);

    options->deviceUuid = parser.value(deviceUuid);
    if (!options->deviceUuid.isEmpty() && QUuid(options->deviceUuid).isNull()) {
        *error = QStringLiteral("--device-uuid: not a UUID: ") + options->deviceUuid;
        return false;
    }
    if (parser.isSet(quitAfter)) {
        bool ok = false;
        const double seconds = parser.value(quitAfter).toDouble(&ok);
        if (!ok || seconds < 0 || seconds > 24 * 3600) {
            *error = QStringLiteral("--quit-after: not a number of seconds: ")
                + parser.value(quitAfter);
            return false;
        }
        options->quitAfterMsecs = qRound(seconds * 1000);
    }
    if (parser.isSet(windowSize) && !parseWindowSize(parser.value(windowSize), &options->windowSize)) {
        *error = QStringLiteral("--window-size: expected WIDTHxHEIGHT: ") + parser.value(windowSize);
        return false;
    }
    return true;
}
