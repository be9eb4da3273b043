// ktovi: the growth service's side of the shared objects, for demos, tests and scripts.

#include "growth/ktovifastticker.h"
#include "growth/kwinsharedmemory.h"
#include "growth/messageblock.h"
#include "growth/sharednames.h"
#include "platform/autoresetevent.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

namespace {

// Used when "cells" comes without a number.
constexpr int cellsShown = 2;

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

// The single failure status, for wrong arguments as well as for objects that cannot be opened.
int fail(const QString &text)
{
    err() << "ktovi: " << text << Qt::endl;
    return 1;
}

// Both shared objects are opened before anything is written, so a missing event does not leave
// messages behind that nobody is told about.
int sendMessages(const QStringList &messages)
{
    if (messages.isEmpty())
        return fail(QStringLiteral("send: no message given"));
    platform::AutoResetEvent event(QLatin1String(sharednames::messageEvent));
    if (!event.isValid())
        return fail(QStringLiteral("cannot open the message event: ") + event.errorString());
    const auto block = tovi::KWinSharedMemory::open(QLatin1String(sharednames::messageBlock));
    if (!block->data())
        return fail(QStringLiteral("cannot open the message block: ") + block->errorString());
    QString error;
    // All messages go in with one call, so they are appended together or, on failure, not at all.
    if (!messageblock::append(*block, messages, &error))
        return fail(QStringLiteral("send: ") + error + QStringLiteral("; nothing was written"));
    // The event must follow the append: a reader woken by it then finds the messages already in
    // the block.
    if (!event.set())
        return fail(QStringLiteral("the messages were written but the event could not be set: ")
                    + event.errorString());
    return 0;
}

int raiseActivityFlag()
{
    KToviFastTicker ticker(QLatin1String(sharednames::tickCounter));
    if (!ticker.set(sharednames::activityCell, 1))
        return fail(QStringLiteral("cannot open the tick counter"));
    return 0;
}

int printCells(int count)
{
    KToviFastTicker ticker(QLatin1String(sharednames::tickCounter));
    // A count of zero cells is how an unopened counter shows itself here.
    if (ticker.cellCount() == 0)
        return fail(QStringLiteral("cannot open the tick counter"));
    QTextStream out(stdout);
    // The count is capped at the cells that exist, so a large N prints them all, and 0 prints
    // nothing and still succeeds.
    for (int index = 0; index < qMin(count, ticker.cellCount()); ++index)
        out << index << ' ' << ticker.get(index, 0) << '\n';
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ktovi"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Plays the growth service's side of the plug-in's shared objects.\n\n"
        "Commands:\n"
        "  send MSG...   append the messages to the message block (separated by \"|||\")\n"
        "                under its lock and set the message event\n"
        "  tick          raise the tick counter's activity flag (cell 0 = 1)\n"
        "  cells [N]     print the first N cells of the tick counter (default 2)\n\n"
        "The objects live in this user's namespace; KPIVRA_IPC_SCOPE selects another one."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("send, tick or cells"));
    parser.addPositionalArgument(QStringLiteral("arguments"), QStringLiteral("the command's arguments"),
                                 QStringLiteral("[arguments...]"));
    // Ends the program itself for --help and for unknown options. A message that begins with a
    // dash must therefore follow "--", as in "send -- -5".
    parser.process(app);

    QStringList arguments = parser.positionalArguments();
    // showHelp does not return, so takeFirst below never meets an empty list.
    if (arguments.isEmpty())
        parser.showHelp(1);
    const QString command = arguments.takeFirst();
    if (command == QLatin1String("send"))
        return sendMessages(arguments);
    // "tick" with extra words, like "cells" with more than one, falls through to the failure at
    // the end.
    if (command == QLatin1String("tick") && arguments.isEmpty())
        return raiseActivityFlag();
    if (command == QLatin1String("cells") && arguments.size() <= 1) {
        // Stays true for the default count; toInt clears it for text such as "abc".
        bool ok = true;
        const int count = arguments.isEmpty() ? cellsShown : arguments.first().toInt(&ok);
        if (!ok || count < 0)
            return fail(QStringLiteral("cells: N must be a non-negative number"));
        return printCells(count);
    }
    return fail(QStringLiteral("unknown command or wrong arguments: ") + command
                + QStringLiteral(" (see --help)"));
}
