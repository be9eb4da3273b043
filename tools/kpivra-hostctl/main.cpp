/*
 * Sends one command to a listening shell over a local socket and turns its one-line answer into an
 * exit status. The command words travel as a JSON array ended by a newline, and the reply is read
 * up to its own newline. Options and command are settled before the socket is opened, so a usage
 * mistake never reaches the shell.
 */
#include "controlcommands.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>

#include <cstdio>

namespace {

// Applies to the connection and then afresh to each wait for reply bytes, so a run can last longer
// than 30 seconds.
constexpr int timeoutMsecs = 30000;

int fail(int status, const QString &message)
{
    std::fprintf(stderr, "kpivra-hostctl: %s\n", message.toLocal8Bit().constData());
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kpivra-hostctl"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Asks a running kpivra-shell (started with --control PATH) to do what a user or the "
                       "suite would do, so that a pop-up page hears the host event it causes.\n\nCommands:\n")
        + QString::fromUtf8(controlcommands::usage)
        + QStringLiteral("\nExit status: 0 done, 1 the shell refused (the reason is printed), 2 wrong options, "
                         "3 no shell on the socket."));
    parser.addHelpOption();
    const QCommandLineOption control(
        QStringLiteral("control"),
        QStringLiteral("The shell's control socket (default: the environment variable KPIVRA_SHELL_CONTROL)."),
        QStringLiteral("path"));
    parser.addOption(control);
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("The command and its arguments."),
                                 QStringLiteral("command [arguments...]"));
    parser.process(app);

    // A given --control wins even when its value is empty; the variable is not consulted then.
    const QString path = parser.isSet(control) ? parser.value(control)
                                               : QString::fromLocal8Bit(qgetenv("KPIVRA_SHELL_CONTROL"));
    if (path.isEmpty())
        return fail(2, QStringLiteral("no control socket: give --control PATH or set KPIVRA_SHELL_CONTROL"));
    QStringList command = parser.positionalArguments();
    if (command.isEmpty())
        return fail(2, QStringLiteral("no command; --help lists them"));
    // The shell may run elsewhere: a file is named by its absolute path.
    if (command.first() == QLatin1String("cfx") && command.size() == 2)
        command[1] = QFileInfo(command[1]).absoluteFilePath();

    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(timeoutMsecs))
        return fail(3, path + QLatin1String(": ") + socket.errorString());
    // Compact JSON escapes line breaks inside an argument, so the appended newline is the sole one
    // and marks the end of the command.
    socket.write(QJsonDocument(QJsonArray::fromStringList(command)).toJson(QJsonDocument::Compact) + '\n');
    // The reply may arrive in pieces. No event loop runs here, so the wait also drives the pending
    // write.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMsecs))
            return fail(3, path + QLatin1String(": no reply: ") + socket.errorString());
    }
    const QString reply = QString::fromUtf8(socket.readLine()).trimmed();
    if (reply == QLatin1String("ok"))
        return 0;
    // The prefix is 7 characters long: "error: busy" is reported as "busy".
    return fail(1, reply.startsWith(QLatin1String("error: ")) ? reply.mid(7) : reply);
}
