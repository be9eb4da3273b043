#include "benchfigures.h"
#include "hostsetup.h"
#include "measure.h"
#include "qtwait.h"
#include "wakewriter.h"

#include "core/kpivra.h"
#include "dialog/kpivrawebdialog.h"
#include "growth/kwinsharedmemory.h"
#include "growth/messageblock.h"
#include "growth/sharednames.h"
#include "host/shellmainwindow.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Append and set in the writer to messagesArrived() of the ready pop-up on this (the GUI)
// thread: the notifier's wake, the controller's intake of the block and its delivery.
std::vector<double> popupLatencies(KPivraWebDialog *dialog, int rounds, std::string *error)
{
    WakeWriter writer("message", rounds);
    WakeArrivals arrivals(writer, rounds);
    std::vector<QStringList> delivered;
    delivered.reserve(std::size_t(rounds));
    // The slot notes the arrival before it stores the list, so that copying the strings cannot
    // delay the time taken. The space reserved above keeps the vector from growing between wakes.
    const auto connection = QObject::connect(dialog, &KPivraWebDialog::messagesArrived,
                                             [&](const QStringList &messages) {
                                                 arrivals.arrived();
                                                 delivered.push_back(messages);
                                             });
    std::vector<double> samples = arrivals.run(error);
    // The slot refers to locals of this call while the dialog lives on and serves further turns,
    // so it must be gone before the return.
    QObject::disconnect(connection);
    // Each wake must have brought exactly its own message.
    for (std::size_t round = 0; round < delivered.size() && error->empty(); ++round) {
        // Round 3 must have delivered a list of just "bench-3"; two messages merged into one
        // delivery, or one out of order, fail the figure.
        if (delivered[round] != QStringList{QStringLiteral("bench-%1").arg(round)})
            *error = format("round %zu delivered \"%s\"", round,
                            delivered[round].join(QLatin1Char(';')).toLocal8Bit().constData());
    }
    return samples;
}

// The floor of the intake: the block's bytes read and cleared under its lock, the block
// already mapped.
QByteArray takeBareBytes(tovi::KWinSharedMemory &block)
{
    // Held until the return, so that no writer taking the same lock can append between the read
    // and the clear and lose its message.
    const tovi::KWinSharedMemory::Locker hold(block);
    auto *data = static_cast<char *>(block.data());
    // The text ends at the first zero byte, or at the end of the mapping if there is none.
    // Clearing just that length keeps the cost in step with the message and not with the block's
    // size.
    const std::size_t length = strnlen(data, block.mappedSize());
    QByteArray bytes(data, int(length));
    std::memset(data, 0, length);
    return bytes;
}

// The floor of a long message's intake: the bare locked read, decoding the text straight from
// the block, then the text split at the separators, as any reader of the block must.
QStringList takeBareMessages(tovi::KWinSharedMemory &block)
{
    QString text;
    {
        const tovi::KWinSharedMemory::Locker hold(block);
        auto *data = static_cast<char *>(block.data());
        const std::size_t length = strnlen(data, block.mappedSize());
        text = QString::fromUtf8(data, int(length));
        std::memset(data, 0, length);
    }
    return text.split(QLatin1String(messageblock::separator), Qt::SkipEmptyParts);
}

// A message of `bytes` UTF-8 bytes (whole characters), as a page's JSON with some text that is
// not ASCII.
QString messageOfBytes(int bytes)
{
    QString message;
    QByteArray utf8;
    for (int item = 0;; ++item) {
        const QString piece = QStringLiteral("{\"id\":%1,\"title\":\"Übersicht ✓ %1\"},").arg(item);
        if (utf8.size() + piece.toUtf8().size() > bytes)
            break;
        message += piece;
        utf8 += piece.toUtf8();
    }
    return message + QString(bytes - utf8.size(), QLatin1Char(' ')).append(QLatin1Char('x')).mid(1);
}

struct IntakeSamples
{
    std::vector<double> intake;     // onMessageArrive() -> messagesArrived()
    std::vector<double> openTake;   // the block opened, then messageblock::take()
    std::vector<double> take;       // messageblock::take() from the mapped block
    std::vector<double> bare;       // takeBareBytes()
    std::vector<double> longIntake; // the same intake of a message of longMessageBytes
    std::vector<double> longBare;   // takeBareMessages() of it
};

constexpr int longMessageBytes = 4000; // with its zero byte, nearly all of a 4 KiB block

// The controller's share alone: onMessageArrive() called on this thread with one message waiting
// in the block (appended untimed), up to the pop-up's messagesArrived() within that call;
// interleaved round by round with the take by itself, with and without opening the block, and
// the floor, each taking the same message from the block.
void intakeLatencies(KPivraWebDialog *dialog, int rounds, IntakeSamples *samples, std::string *error)
{
    const QString name = QLatin1String(sharednames::messageBlock);
    const auto block = tovi::KWinSharedMemory::open(name);
    const QString shortMessage = QStringLiteral("bench-intake");
    const QString longMessage = messageOfBytes(longMessageBytes);
    QString message = shortMessage;
    std::int64_t arrivedAt = 0;
    const auto connection = QObject::connect(dialog, &KPivraWebDialog::messagesArrived,
                                             [&] { arrivedAt = monotonicNs(); });
    // Appends the message untimed, then times `take`, which must take exactly that message.
    const auto timeTake = [&](std::vector<double> *into, const auto &take) {
        QString reason;
        if (!messageblock::append(*block, {message}, &reason)) {
            *error = reason.toStdString();
            return;
        }
        const std::int64_t start = monotonicNs();
        const bool taken = take();
        into->push_back(double(monotonicNs() - start) / 1000);
        if (!taken && error->empty())
            *error = "a take did not find the message in the block";
    };
    const auto timeIntake = [&](std::vector<double> *into) {
        std::int64_t startedAt = 0;
        timeTake(into, [&] {
            arrivedAt = 0;
            startedAt = monotonicNs();
            KPivra::instance()->onMessageArrive();
            return arrivedAt != 0;
        });
        if (error->empty())
            into->back() = double(arrivedAt - startedAt) / 1000;
    };
    for (int round = 0; round < rounds && error->empty(); ++round) {
        message = longMessage;
        timeIntake(&samples->longIntake);
        timeTake(&samples->longBare, [&] { return takeBareMessages(*block) == QStringList{message}; });
        message = shortMessage;
        timeIntake(&samples->intake);
        timeTake(&samples->openTake, [&] {
            return messageblock::take(*tovi::KWinSharedMemory::open(name)) == QStringList{message};
        });
        timeTake(&samples->take, [&] { return messageblock::take(*block) == QStringList{message}; });
        timeTake(&samples->bare, [&] { return takeBareBytes(*block) == message.toUtf8(); });
    }
    QObject::disconnect(connection);
}

} // namespace

std::vector<Row> popupFigure(const BenchOptions &options)
{
    const char figure[] = "message -> pop-up";
    const int kept = options.quick ? 100 : 1000;
    const int rounds = warmupRounds + kept;
    std::string error;
    Summary popup, wake, intake, openTake, take, bareTake, longIntake, longBare;
    {
        ShellMainWindow window;
        const ReadyPopup ready(window, &error);
        if (error.empty()) {
            const LatenciesInTurns turns = latenciesInTurns(
                kept, &error,
                [&](int turn, std::string *turnError) { return popupLatencies(ready.dialog(), turn, turnError); },
                [](int turn, std::string *turnError) { return eventLatencies(false, turn, turnError); });
            popup = summarize(turns.figure);
            wake = summarize(turns.peer);
        }
        if (error.empty()) {
            IntakeSamples samples;
            intakeLatencies(ready.dialog(), rounds, &samples, &error);
            intake = withoutWarmup(std::move(samples.intake));
            openTake = withoutWarmup(std::move(samples.openTake));
            take = withoutWarmup(std::move(samples.take));
            bareTake = withoutWarmup(std::move(samples.bare));
            longIntake = withoutWarmup(std::move(samples.longIntake));
            longBare = withoutWarmup(std::move(samples.longBare));
        }
    }
    const Summary pipe = error.empty() ? withoutWarmup(pipeLatencies(rounds, &error)) : Summary{};
    const Summary futex = error.empty() ? withoutWarmup(futexLatencies(rounds, &error)) : Summary{};
    if (!error.empty())
        return {failedRow(figure, error)};

    std::printf("message to pop-up, another process appends a message to the block and sets the\n"
                "event -> messagesArrived() of the ready parent pop-up on the GUI thread (idle;\n"
                "pauses of %d-%d ms, each after the previous message arrived); the bare notifier\n"
                "in turns with it, %d wakes at a time, beside the controller and its pop-up\n", spacingMs,
                2 * spacingMs, turnRounds);
    printLatency("set -> messagesArrived", popup);
    printLatency("peer: pipe write -> blocked read()", pipe);
    printLatency("floor: futex wake -> blocked thread", futex);
    printLatency("peer: set -> messageArrive, bare notifier", wake);
    printLatency("of which onMessageArrive()->messagesArrived", intake, "calls");
    printLatency("open + messageblock::take()", openTake, "calls");
    printLatency("messageblock::take(), block mapped", take, "calls");
    printLatency("floor: locked read + clear, block mapped", bareTake, "calls");
    printLatency("onMessageArrive()->messagesArrived, 4000 B", longIntake, "calls");
    printLatency("floor: locked read + clear, decode, split", longBare, "calls");
    std::printf("\n");

    return {
        measuredRow("message intake", intake.median, bareTake.median, "us", "bare locked read", 2)
            .atMostRatio(2)
            .fair("both read and clear the mapped block under its lock; only the intake asks the gates, "
                  "decodes and splits the text and hands it to the pop-up"),
        measuredRow("message intake, 4000 B", longIntake.median, longBare.median, "us", "locked read, decode, split",
                    2)
            .atMostRatio(1.5)
            .fair("both read and clear the mapped block under its lock, decode its UTF-8 and split it; only "
                  "the intake asks the gates and hands the message to the pop-up"),
        measuredRow("message take, block opened", openTake.median, bareTake.median, "us", "bare locked read", 2)
            .fair("only the take also opens and maps the block first, and decodes and splits the text"),
        measuredRow("message take, block mapped", take.median, bareTake.median, "us", "bare locked read", 2)
            .fair("both read and clear the mapped block under its lock; only the take decodes and splits it"),
        measuredRow("message->pop-up p50", popup.median, futex.median + intake.median, "us", "futex wake + intake")
            .atMostRatio(1.3)
            .fair("one futex wake of a blocked thread from another process, plus the intake's own time on the "
                  "GUI thread (onMessageArrive() to the pop-up); only the message wakes the GUI thread's loop "
                  "through the event's FIFO, not a futex"),
        measuredRow("message->pop-up p50 vs bare notifier", popup.median, wake.median, "us", "bare notifier")
            .fair("both wake from another process's set through the same notifier, the GUI loop's watch of the event; "
                  "only the message is also taken from the block and handed to the pop-up"),
        measuredRow("message->pop-up p99", popup.p99, wake.p99, "us", "bare notifier")
            .fair("as the p50, at the 99th percentile"),
        measuredRow("message->pop-up p50 vs pipe", popup.median, pipe.median, "us", "pipe")
            .fair("one pipe write waking one blocked thread: no second thread, no intake"),
    };
}
