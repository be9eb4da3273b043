#include "benchfigures.h"
#include "measure.h"
#include "wakewriter.h"

#include <cstdio>
#include <string>

std::vector<Row> wakeLatencyFigure(const BenchOptions &options)
{
    const int rounds = warmupRounds + (options.quick ? 100 : 1000);
    std::string error;
    const Summary idle = withoutWarmup(eventLatencies(false, rounds, &error));
    const Summary busy = error.empty() ? withoutWarmup(eventLatencies(true, rounds, &error)) : Summary{};
    const Summary pipe = error.empty() ? withoutWarmup(pipeLatencies(rounds, &error)) : Summary{};
    if (!error.empty())
        return {failedRow("event set -> messageArrive", error)};

    std::printf("wake latency, set in another process -> receiver (pauses of %d-%d ms, each after\n"
                "the previous wake arrived)\n", spacingMs, 2 * spacingMs);
    printLatency("event -> messageArrive, GUI thread idle", idle);
    printLatency("event -> messageArrive, GUI thread busy", busy);
    printLatency("peer: pipe write -> blocked read()", pipe);
    std::printf("  (busy: a 0 ms timer spins %.0f ms of CPU per timeout)\n\n", double(busySliceMs));

    const auto row = [&](const char *figure, double value, double peer) {
        return Row{figure, format("%.1f us", value), format("%.1f us (pipe)", peer),
                   ratioText(value, peer)};
    };
    return {
        row("event->messageArrive idle p50", idle.median, pipe.median),
        row("event->messageArrive idle p99", idle.p99, pipe.p99),
        row("event->messageArrive busy p50", busy.median, pipe.median),
        row("event->messageArrive busy p99", busy.p99, pipe.p99),
    };
}
