#pragma once

#include "childprocess.h"
#include "measure.h"
#include "pipe.h"

#include <QEventLoop>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The wake figures' writer: the bench's second process, which wakes this one a given number
// of rounds and sends the CLOCK_MONOTONIC time of each wake through a pipe; it waits for a
// reply before the next, so that no two wakes fold. Its modes (see wakeWriterMain):
//   "event"   sets the plug-in's named message event;
//   "message" appends a message "bench-ROUND" to the shared message block, then sets the event
//             (the time is taken after the append, right before the set);
//   "futex"   adds one to a word of a file mapped in both processes and wakes its futex waiter,
//             then writes the time taken right before (futexLatencies() sets the file);
//   "pipe"    only writes the time: the write itself is the wake.

// The first wakes pay for the threads' and the loops' first runs; they are not kept.
inline constexpr int warmupRounds = 5;
// The writer pauses at least this long (and less than twice it) between a reply and its next wake.
inline constexpr int spacingMs = 10;

class WakeWriter
{
public:
    WakeWriter(const char *mode, int rounds);

    bool isStarted() const { return m_child.isStarted(); }
    bool receive(std::int64_t *sentAt);
    bool reply();
    // Without replies the writer stops at its next round: waiting never hangs.
    bool finish();

private:
    Pipe m_timestamps;
    Pipe m_replies;
    ChildProcess m_child;
};

// Times a writer's wakes where they end on this (the GUI) thread. Call arrived() first thing in
// the slot that a wake ends in; run() turns the event loop until every round has arrived, the
// writer failed or no wake came for too long.
class WakeArrivals
{
public:
    WakeArrivals(WakeWriter &writer, int rounds);

    void arrived();
    // The same, for a wake whose send time was already read (by another thread).
    void arrived(std::int64_t sentAt);
    // The latencies in microseconds, in order; *error is set when a round is missing.
    std::vector<double> run(std::string *error);

private:
    void record(std::int64_t sentAt, std::int64_t arrivedAt);

    WakeWriter &m_writer;
    const int m_rounds;
    std::vector<double> m_samples;
    std::string m_error;
    QEventLoop m_loop;
};

// In the busy regime of eventLatencies() the GUI thread works in slices of this length.
inline constexpr int busySliceMs = 2;

// Set of the named message event in the writer to messageArrive() of a KPivraNotifier, in a
// slot on this (the GUI) thread; with `inSlot`, to the end of that work done first in the slot.
// When `busy`, a 0 ms timer keeps the thread spinning in slices of busySliceMs, so the queued
// call waits for the slice it lands in. Nothing else in the process may wait on the event
// meanwhile.
std::vector<double> eventLatencies(bool busy, int rounds, std::string *error,
                                   const std::function<void()> &inSlot = {});

// Rounds run by a latency figure or its peer: the samples of that many rounds, in order.
using LatencyRun = std::function<std::vector<double>(int rounds, std::string *error)>;

struct LatenciesInTurns
{
    std::vector<double> figure;
    std::vector<double> peer;
};

// A figure's rounds and its peer's in turns of up to turnRounds each, the first warmupRounds
// of every turn not kept, until each has `rounds` samples or *error is set: so both see the
// machine under the same load, and the peer the same process (the controller, its main
// window and its pop-up live on beside it). The peer runs in an IPC scope of its own, so that
// its writer wakes only the peer's notifier, not the controller's.
inline constexpr int turnRounds = 100;
LatenciesInTurns latenciesInTurns(int rounds, std::string *error, const LatencyRun &figure, const LatencyRun &peer);

// The peer of the wake figures: the writer's write to a pipe wakes this thread blocked in read().
std::vector<double> pipeLatencies(int rounds, std::string *error);

// The physical floor of a wake: the writer's futex wake of a word in a shared mapping wakes this
// thread blocked in futex_wait() (the writer sends the time through the pipe after the wake).
std::vector<double> futexLatencies(int rounds, std::string *error);

// The fair peer of eventLatencies(): the writer's write to a pipe wakes a thread of its own
// blocked in read(), which hands the wake to this (the GUI) thread as a queued call, the way the
// notifier does; `busy` as there.
std::vector<double> queuedPipeLatencies(bool busy, int rounds, std::string *error);

// The samples without the first warmupRounds.
std::vector<double> afterWarmup(std::vector<double> samples);
Summary withoutWarmup(std::vector<double> samples);
// One line "label  p50 ... p99 ... min ... us  (N samplesName)".
void printLatency(const char *label, const Summary &summary, const char *samplesName = "wakes");
