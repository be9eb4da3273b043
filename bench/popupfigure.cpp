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
    const auto connection = QObject::connect(dialog, &KPivraWebDialog::messagesArrived,
                                             [&](const QStringList &messages) {
                                                 arrivals.arrived();
                                                 delivered.push_back(messages);
                                             });
    std::vector<double> samples = arrivals.run(error);
    QObject::disconnect(connection);
    // Each wake must have brought exactly its own message.
    for (std::size_t round = 0; round < delivered.size() && error->empty(); ++round) {
        if (delivered[round] != QStringList{QStringLiteral("bench-%1").arg(round)})
            *error = format("round %zu delivered \"%s\"", round,
                            delivered[round].join(QLatin1Char(';')).toLocal8Bit().constData());
    }
    return samples;
}

// The controller's share alone: onMessageArrive() called on this thread with one message waiting
// in the block (appended untimed), up to the pop-up's messagesArrived() within that call.
std::vector<double> intakeLatencies(KPivraWebDialog *dialog, int rounds, std::string *error)
{
    const auto block = tovi::KWinSharedMemory::open(QLatin1String(sharednames::messageBlock));
    std::vector<double> samples;
    std::int64_t arrivedAt = 0;
    const auto connection = QObject::connect(dialog, &KPivraWebDialog::messagesArrived,
                                             [&] { arrivedAt = monotonicNs(); });
    for (int round = 0; round < rounds && error->empty(); ++round) {
        QString reason;
        if (!messageblock::append(*block, {QStringLiteral("bench-intake")}, &reason)) {
            *error = reason.toStdString();
            break;
        }
        arrivedAt = 0;
        const std::int64_t start = monotonicNs();
        KPivra::instance()->onMessageArrive();
        if (arrivedAt == 0)
            *error = "onMessageArrive() did not deliver the message";
        samples.push_back(double(arrivedAt - start) / 1000);
    }
    QObject::disconnect(connection);
    return samples;
}

} // namespace

std::vector<Row> popupFigure(const BenchOptions &options)
{
    const char figure[] = "message -> pop-up";
    const int rounds = warmupRounds + (options.quick ? 100 : 1000);
    std::string error;
    Summary popup, intake;
    {
        ShellMainWindow window;
        const ReadyPopup ready(window, &error);
        if (error.empty())
            popup = withoutWarmup(popupLatencies(ready.dialog(), rounds, &error));
        if (error.empty())
            intake = withoutWarmup(intakeLatencies(ready.dialog(), rounds, &error));
    }
    // The peers run once the controller is gone: its notifier would take the writer's sets.
    const Summary pipe = error.empty() ? withoutWarmup(pipeLatencies(rounds, &error)) : Summary{};
    const Summary wake = error.empty() ? withoutWarmup(eventLatencies(false, rounds, &error)) : Summary{};
    if (!error.empty())
        return {failedRow(figure, error)};

    std::printf("message to pop-up, another process appends a message to the block and sets the\n"
                "event -> messagesArrived() of the ready parent pop-up on the GUI thread (idle;\n"
                "pauses of %d-%d ms, each after the previous message arrived)\n", spacingMs,
                2 * spacingMs);
    printLatency("set -> messagesArrived", popup);
    printLatency("peer: pipe write -> blocked read()", pipe);
    printLatency("peer: set -> messageArrive, bare notifier", wake);
    printLatency("of which onMessageArrive()->messagesArrived", intake, "calls");
    std::printf("\n");

    const auto row = [&](const char *name, double value, double peer, const char *peerName) {
        return Row{name, format("%.1f us", value), format("%.1f us (%s)", peer, peerName),
                   ratioText(value, peer)};
    };
    return {
        row("message->pop-up p50", popup.median, pipe.median, "pipe"),
        row("message->pop-up p99", popup.p99, pipe.p99, "pipe"),
        row("message->pop-up p50 vs wake", popup.median, wake.median, "notifier"),
    };
}
