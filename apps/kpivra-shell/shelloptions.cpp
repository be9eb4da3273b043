/*
 * Turns the shell's command line into a filled ShellOptions and refuses values and combinations
 * that a session could not run with. Two helpers work on the raw argc and argv, so they need no
 * application object: one looks for a help or version request, the other pulls the plug-in option
 * out of Qt's reach and returns it for parse(). parse() declares the options, lets
 * QCommandLineParser read them, checks the pairs that exclude each other, then converts and copies
 * value by value and stops at the first bad one with the reason in *error.
 */
#include "shelloptions.h"

#include "host/hostinfo.h"

#include <QCommandLineParser>
#include <QFile>
#include <QRegularExpression>
#include <QUuid>

#include <utility>

namespace {

// The value name is what makes QCommandLineOption expect a value; an option built without one, as
// in flagOption(), is a plain switch. The texts are read as Latin-1, so keep these literals to
// ASCII.
QCommandLineOption valueOption(const char *name, const char *description, const char *valueName)
{
    return QCommandLineOption(QString::fromLatin1(name), QString::fromLatin1(description),
                              QString::fromLatin1(valueName));
}

QCommandLineOption flagOption(const char *name, const char *description)
{
    return QCommandLineOption(QString::fromLatin1(name), QString::fromLatin1(description));
}

// A number of seconds (fractions allowed, at most a day) as milliseconds.
bool parseSeconds(const QCommandLineParser &parser, const QCommandLineOption &option, int *msecs,
                  QString *error)
{
    bool ok = false;
    const double seconds = parser.value(option).toDouble(&ok);
    // A day is 86,400,000 ms, which fits an int. "1.5" gives 1500 and "0" gives 0; "-1" is
    // refused, which keeps negative numbers free for the "not set" default of the fields written
    // here.
    if (!ok || seconds < 0 || seconds > 24 * 3600) {
        *error = QStringLiteral("--") + option.names().constFirst()
            + QLatin1String(": not a number of seconds: ") + parser.value(option);
        return false;
    }
    *msecs = qRound(seconds * 1000);
    return true;
}

bool parseWindowSize(const QString &text, QSize *size)
{
    // Anchored at both ends, so "960x640 " or "960X640" does not match. At most five digits a side
    // keeps toInt() far from overflow, so its result needs no check.
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,5})x(\\d{1,5})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    *size = QSize(match.captured(1).toInt(), match.captured(2).toInt());
    // "0x600" passes the pattern, but a size with a zero side is empty and is refused here. *size
    // has been written by then, so a caller must not use it after false.
    return !size->isEmpty();
}

} // namespace

bool ShellOptions::isHttpUrl(const QString &page)
{
    return page.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        || page.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

bool ShellOptions::asksForHelpOrVersion(int argc, char **argv)
{
    static const QByteArrayList helpOrVersion{"-h", "--help", "-?", "--help-all", "-v",
                                              "--version"};
    for (int i = 1; i < argc; ++i) {
        // Compares whole arguments, so "--versions" does not match. The program name in argv[0] is
        // skipped.
        if (helpOrVersion.contains(QByteArray(argv[i])))
            return true;
    }
    return false;
}

// Compacts argv in place: "kept" is the next free slot and never passes "i", so no argument is
// overwritten before it is read. With {shell, --plugin, a.so, --log, x} the result is {--plugin,
// a.so}, argc becomes 3 and argv holds {shell, --log, x}. The order within each of the two groups
// stays as it was.
QStringList ShellOptions::takeArgumentsFromQt(int &argc, char **argv)
{
    QStringList taken;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "--plugin") {
            taken << QFile::decodeName(argument);
            // The value is taken whatever it looks like, even when it starts with a dash, and the
            // extra ++i keeps the loop from treating it as an argument of its own.
            if (i + 1 < argc) // else the parser reports the missing value
                taken << QFile::decodeName(argv[++i]);
        } else if (argument.startsWith("--plugin=")) {
            taken << QFile::decodeName(argument);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    // argv must stay null-terminated at its new length. argc has not grown, so this slot is at
    // most the one that held the old terminator.
    argv[argc] = nullptr;
    return taken;
}

// Expects a freshly made ShellOptions: the time limits, the window size and the login bar's delay
// are written only when their options are given, and otherwise keep the struct's defaults. After
// false the structure is partly filled and should be dropped.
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
    const QCommandLineOption background = flagOption(
        "background",
        "Show the main window, then leave the foreground as when the user switches to another "
        "application (also off screen). SIGUSR2 toggles the foreground at any time.");
    const QCommandLineOption windowSize = valueOption(
        "window-size", "Size of the main window's client area (default: 960x640, DPI-scaled).",
        "widthxheight");
    const QCommandLineOption pages = valueOption(
        "pages", "Serve the pages below this directory (default: the bundled sample pages).", "dir");
    // Built directly rather than with valueOption(), because the description is put together at
    // run time with the default port.
    const QCommandLineOption pagePort(
        QStringLiteral("page-port"),
        QStringLiteral("Port of the page server on 127.0.0.1 (default: %1; 0: any free port, "
                       "written to the log).")
            .arg(KPIVRA_DEFAULT_PAGE_PORT),
        QStringLiteral("port"));
    const QCommandLineOption noPages = flagOption("no-pages", "Run no page server.");
    const QCommandLineOption cfx = valueOption(
        "cfx", "Load the configuration centre's projects from this JSON file.", "file");
    const QCommandLineOption ktovi = flagOption(
        "ktovi", "Load the growth service's library right after the plug-in's start message.");
    const QCommandLineOption ktoviAfter = valueOption(
        "ktovi-after", "Load the growth service's library this many seconds after the start.",
        "seconds");
    const QCommandLineOption ktoviPath = valueOption(
        "ktovi-path",
        "The growth service's library that --ktovi, --ktovi-after and SIGUSR1 load (default: "
        "the one of this build tree).",
        "path");
    const QCommandLineOption reports = valueOption(
        "reports", "Where the growth service's library writes the reports (KTOVI_REPORT_FILE).",
        "file");
    const QCommandLineOption signedIn = flagOption(
        "signed-in", "The user of the suite is signed in (implies a cloud service).");
    const QCommandLineOption forceLogin = flagOption(
        "force-login", "The suite makes its users sign in (implies a cloud service).");
    const QCommandLineOption hostVersion(
        QStringLiteral("host-version"),
        QStringLiteral("The suite's version text that the plug-in reads (default: %1).").arg(HostInfo::version()),
        QStringLiteral("text"));
    const QCommandLineOption loginBarCloseAfter = valueOption(
        "login-bar-close-after",
        "Press the guide-login prompt bar's close button this many milliseconds after it shows.",
        "ms");
    const QCommandLineOption preview = valueOption(
        "preview",
        "Open the parent pop-up with this page at once: a file (served by the page server) or "
        "an http URL. Page console messages go to standard error.",
        "page");
    const QCommandLineOption messages = valueOption(
        "messages",
        "After the start, send the plug-in these messages as the growth service does: a JSON "
        "array of objects or texts (default with --preview: one empty object).",
        "file");
    const QCommandLineOption watch = valueOption(
        "watch",
        "Sign the pages below this directory with the DEVELOPMENT key, serve the signed copies "
        "and sign again and reopen the pop-up whenever a file changes.",
        "dir");
    const QCommandLineOption screenshotDir = valueOption(
        "screenshot-dir",
        "Write a PNG into this directory each time a pop-up shows or a page finishes loading.",
        "dir");
    const QCommandLineOption control = valueOption(
        "control", "Take commands of kpivra-hostctl on this local socket.", "path");
    // Each option declared above must also be in this list: process() treats one it was not told
    // about as unknown and ends the program.
    parser.addOptions({plugin, noPlugin, registry, ipcScope, log, telemetry, deviceUuid, data,
                       screenshot, quitAfter, background, windowSize, pages, pagePort, noPages,
                       cfx, ktovi, ktoviAfter, ktoviPath, reports, signedIn, forceLogin,
                       hostVersion, loginBarCloseAfter, preview, messages, watch, screenshotDir,
                       control});
    // process() does not return after an unknown option or a missing value either: it prints the
    // message and exits. So *error covers just the checks below, which need the parsed values.
    parser.process(arguments);

    // Each entry names two options that may not both be set; add new conflicts here. Pointers save
    // copying the options, which outlive the loop. The first of a pair comes first in the message:
    // --watch with --pages gives "--watch and --pages exclude each other".
    for (const auto &[first, second] : {std::pair{&plugin, &noPlugin}, std::pair{&pagePort, &noPages},
                                        std::pair{&pages, &noPages}, std::pair{&ktovi, &ktoviAfter},
                                        std::pair{&preview, &background}, std::pair{&preview, &cfx},
                                        std::pair{&watch, &pages}, std::pair{&watch, &noPages},
                                        std::pair{&watch, &noPlugin}}) {
        if (parser.isSet(*first) && parser.isSet(*second)) {
            *error = QStringLiteral("--") + first->names().constFirst() + QLatin1String(" and --")
                + second->names().constFirst() + QLatin1String(" exclude each other");
            return false;
        }
    }
    options->loadPlugin = !parser.isSet(noPlugin);
    // isSet() decides, not the value, so an explicitly empty path is kept and does not fall back
    // to the build tree's default. The pages directory and the growth library's path work the same
    // way.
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
    // QUuid turns text it cannot read into a null UUID, which is how a bad value is noticed. An
    // empty value skips the check and counts as not given.
    if (!options->deviceUuid.isEmpty() && QUuid(options->deviceUuid).isNull()) {
        *error = QStringLiteral("--device-uuid: not a UUID: ") + options->deviceUuid;
        return false;
    }
    if (parser.isSet(quitAfter) && !parseSeconds(parser, quitAfter, &options->quitAfterMsecs, error))
        return false;
    if (parser.isSet(windowSize) && !parseWindowSize(parser.value(windowSize), &options->windowSize)) {
        *error = QStringLiteral("--window-size: expected WIDTHxHEIGHT: ") + parser.value(windowSize);
        return false;
    }

    options->servePages = !parser.isSet(noPages);
    options->pagesDir = parser.isSet(pages) ? parser.value(pages) : QString::fromUtf8(KPIVRA_PAGES_DIR);
    // The port is settled in up to three steps: this default, then --page-port, then 0 further
    // down for a previewed file without --page-port. So "--preview a.html" takes any free port,
    // "--preview a.html --page-port 8080" keeps 8080, and a previewed http URL leaves the default.
    options->pagePort = KPIVRA_DEFAULT_PAGE_PORT;
    if (parser.isSet(pagePort)) {
        bool ok = false;
        // toUShort() fails above 65535 as well as on text, so one flag covers both. 0 is accepted
        // and means any free port.
        options->pagePort = parser.value(pagePort).toUShort(&ok);
        if (!ok) {
            *error = QStringLiteral("--page-port: not a port number: ") + parser.value(pagePort);
            return false;
        }
    }
    options->cfxFile = parser.value(cfx);

    options->ktoviPath = parser.isSet(ktoviPath) ? parser.value(ktoviPath)
                                                 : QString::fromUtf8(KPIVRA_DEFAULT_KTOVI);
    // This flag and the delay below cannot both be set, since the table of pairs has refused that
    // already; the session may test one and then the other.
    options->loadKtoviAtStart = parser.isSet(ktovi);
    if (parser.isSet(ktoviAfter) && !parseSeconds(parser, ktoviAfter, &options->ktoviAfterMsecs, error))
        return false;
    options->reportsFile = parser.value(reports);

    options->previewPage = parser.value(preview);
    options->messagesFile = parser.value(messages);
    options->watchDir = parser.value(watch);
    options->screenshotDir = parser.value(screenshotDir);
    options->controlSocket = parser.value(control);
    // A page file is served from a port of its own, so that a shell already running elsewhere
    // does not stand in the way.
    if (!options->previewPage.isEmpty() && !isHttpUrl(options->previewPage) && !parser.isSet(pagePort))
        options->pagePort = 0;
    // Tested after the preview page has been copied.
    if (!options->watchDir.isEmpty() && options->previewPage.isEmpty()) {
        *error = QStringLiteral("--watch needs --preview (a page below the watched directory)");
        return false;
    }

    options->signedIn = parser.isSet(signedIn);
    options->forceLogin = parser.isSet(forceLogin);
    options->hostVersion = parser.value(hostVersion);
    // An empty hostVersion in the structure means "use the default", so an explicitly empty text
    // could not be told from a missing option and is refused.
    if (parser.isSet(hostVersion) && options->hostVersion.isEmpty()) {
        *error = QStringLiteral("--host-version: empty");
        return false;
    }
    if (parser.isSet(loginBarCloseAfter)) {
        bool ok = false;
        options->loginBarCloseAfterMsecs = parser.value(loginBarCloseAfter).toInt(&ok);
        // 0 is allowed. Negative numbers are refused because a value below 0 means that the bar is
        // left to the user.
        if (!ok || options->loginBarCloseAfterMsecs < 0) {
            *error = QStringLiteral("--login-bar-close-after: not a number of milliseconds: ")
                + parser.value(loginBarCloseAfter);
            return false;
        }
    }
    return true;
}
