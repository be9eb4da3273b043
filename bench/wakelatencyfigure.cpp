/*
 * Collects wake latencies in five runs, one after another: the event and the queued pipe, each
 * with the GUI thread idle and busy, and then a bare pipe. The runs share one error string, so the
 * first failure skips those that follow and turns the whole figure into a single failed row.
 * Otherwise the summaries are printed and paired into rows, the event against its peers.
 */
#include "benchfigures.h"
#include "measure.h"
#include "wakewriter.h"

#include <cstdio>
#include <string>

std::vector<Row> wakeLatencyFigure(const BenchOptions &options)
{
    // The warm-up comes on top, so that 100 or 1000 samples remain once withoutWarmup() has
    // dropped it.
    const int rounds = warmupRounds + (options.quick ? 100 : 1000);
    std::string error;
    const Summary idle = withoutWarmup(eventLatencies(false, rounds, &error));
    // A run that is skipped leaves an empty Summary, which is never printed or compared, since the
    // test of `error` below returns first.
    const Summary busy = error.empty() ? withoutWarmup(eventLatencies(true, rounds, &error)) : Summary{};
    const Summary idlePeer = error.empty() ? withoutWarmup(queuedPipeLatencies(false, rounds, &error)) : Summary{};
    const Summary busyPeer = error.empty() ? withoutWarmup(queuedPipeLatencies(true, rounds, &error)) : Summary{};
    const Summary pipe = error.empty() ? withoutWarmup(pipeLatencies(rounds, &error)) : Summary{};
    if (!error.empty())
        return {failedRow("event set -> messageArrive", error)};

    std::printf("wake latency, set in another process -> receiver (pauses of %d-%d ms, each after\n"
                "the previous wake arrived)\n", spacingMs, 2 * spacingMs);
    printLatency("event -> messageArrive, GUI thread idle", idle);
    printLatency("event -> messageArrive, GUI thread busy", busy);
    printLatency("peer: pipe -> thread -> queued call, idle", idlePeer);
    printLatency("peer: pipe -> thread -> queued call, busy", busyPeer);
    printLatency("peer: pipe write -> blocked read()", pipe);
    std::printf("  (busy: a 0 ms timer spins %.0f ms of CPU per timeout; the queued-call peer crosses\n"
                "   the same loop)\n\n", double(busySliceMs));

    // Only the busy median has a goal: if the queued pipe takes 1000 us, the event may take 1100
    // us. The other rows just report.
    return {
        measuredRow("event->messageArrive idle p50", idle.median, idlePeer.median, "us", "queued pipe")
            .fair("the event wakes the GUI thread's own loop, which watches its FIFO; the peer wakes a thread "
                  "blocked on a pipe, which queues a call to the GUI thread"),
        measuredRow("event->messageArrive idle p50 vs pipe", idle.median, pipe.median, "us", "pipe")
            .fair("both wake one blocked thread; only the event's is the GUI thread's loop, which then takes the event "
                  "and emits messageArrive()"),
        measuredRow("event->messageArrive idle p99 vs pipe", idle.p99, pipe.p99, "us", "pipe")
            .fair("as the p50, at the 99th percentile"),
        measuredRow("event->messageArrive busy p50", busy.median, busyPeer.median, "us", "queued pipe, busy")
            .atMostRatio(1.1)
            .fair("as idle, with the GUI thread kept busy by the same timer on both sides"),
        measuredRow("event->messageArrive busy p99", busy.p99, busyPeer.p99, "us", "queued pipe, busy")
            .fair("as the p50, at the 99th percentile"),
    };
}
