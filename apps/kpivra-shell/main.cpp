#include "host/hostdirs.h"
#include "host/hostinfo.h"
#include "host/hostlog.h"
#include "host/hosttelemetry.h"
#include "host/shellapplication.h"
#include "shelloptions.h"
#include "shellsession.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

namespace {

void printError(const QString &message)
{
    std::fprintf(stderr, "kpivra-shell: %s\n", message.toLocal8Bit().constData());
}

// Everything the plug-in reads from the environment or the host services must be in place
// before it is loaded.
void applyHostSettings(const ShellOptions &options)
{
    if (!options.registryRoot.isEmpty())
        qputenv("KPIVRA_REGISTRY_ROOT", QFile::encodeName(options.registryRoot));
    if (!options.ipcScope.isEmpty())
        qputenv("KPIVRA_IPC_SCOPE", options.ipcScope.toUtf8());
    if (!options.dataRoot.isEmpty())
        HostDirs::setDataRoot(options.dataRoot);
    if (!options.hostVersion.isEmpty())
        HostInfo::setVersion(options.hostVersion);
    // Read by the growth service's library whenever it writes a report.
    if (!options.reportsFile.isEmpty())
        qputenv("KTOVI_REPORT_FILE", QFile::encodeName(options.reportsFile));
    HostLog::setLogFile(options.logFile);
    HostTelemetry::setEventFile(options.telemetryFile);
    HostTelemetry::setUuidOverride(options.deviceUuid);
}

void describeApplication()
{
    QCoreApplication::setApplicationName(QStringLiteral("kpivra-shell"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KPIVRA_VERSION));
}

// --help and --version need no display: they are answered before the GUI comes up.
void answerHelpOrVersion(int &argc, char **argv)
{
    QCoreApplication app(argc, argv);
    describeApplication();
    ShellOptions options;
    QString error;
    ShellOptions::parse(QCoreApplication::arguments(), &options, &error); // prints and exits
}

} // namespace

int main(int argc, char **argv)
{
    if (ShellOptions::asksForHelpOrVersion(argc, argv))
        answerHelpOrVersion(argc, argv);

    const QStringList keptFromQt = ShellOptions::takeArgumentsFromQt(argc, argv);
    ShellApplication app(argc, argv);
    describeApplication();
    // The session decides when to quit, so that the plug-in's own pop-ups cannot hold the
    // process open and closing the main window always ends it.
    ShellApplication::setQuitOnLastWindowClosed(false);

    ShellOptions options;
    QString error;
    QStringList arguments = ShellApplication::arguments();
    arguments.append(keptFromQt);
    if (!ShellOptions::parse(arguments, &options, &error)) {
        printError(error);
        return 2;
    }
    // A preview keeps its named objects to itself unless told otherwise.
    if (!options.previewPage.isEmpty() && options.ipcScope.isEmpty() && qEnvironmentVariableIsEmpty("KPIVRA_IPC_SCOPE"))
        options.ipcScope = QStringLiteral("preview-") + QString::number(QCoreApplication::applicationPid());
    applyHostSettings(options);

    ShellSession session(options);
    if (!session.start(&error)) {
        printError(error);
        return 1;
    }
    const int status = ShellApplication::exec();
    // The loop may have ended without the session (QCoreApplication::quit from elsewhere).
    session.shutDown(QStringLiteral("event loop ended"));
    return status;
}
