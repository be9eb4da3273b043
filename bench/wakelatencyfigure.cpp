#include "benchfigures.h"
#include "childprocess.h"
#include "measure.h"
#include "pipe.h"

#include "core/kpivranotifier.h"
#include "growth/sharednames.h"
#include "platform/autoresetevent.h"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include <unistd.h>

namespace {

// The first wake-ups pay for the thread's and the loop's first run; they are not kept.
constexpr int warmupRounds = 5;
// The writer pauses at least this long (and less than twice it) between a reply and its next wake.
constexpr int spacingMs = 10;
// In the busy regime the GUI thread works in slices of this length.
constexpr std::int64_t busySliceNs = 2000000;

void spinFor(std::int64_t ns)
{
    const std::int64_t end = monotonicNs() + ns;
    while (monotonicNs() < end) {
    }
}

// The bench's second process and the two pipes to it: the writer sends the CLOCK_MONOTONIC
// time of each wake it makes and waits for a reply before the next, so that no two wakes fold.
class WakeWriter
{
public:
    WakeWriter(const char *mode, int rounds)
        : m_child({"/proc/self/exe", wakeWriterCommand, mode, std::to_string(rounds),
                   std::to_string(spacingMs)},
                  {m_replies.readEnd(), m_timestamps.writeEnd(), -1})
    {
        // Only the child keeps these ends, so its exit reads as end of file.
        m_replies.closeReadEnd();
        m_timestamps.closeWriteEnd();
    }

    bool isStarted() const { return m_child.isStarted(); }
    bool receive(std::int64_t *sentAt)
    {
        return readFully(m_timestamps.readEnd(), sentAt, sizeof *sentAt);
    }
    bool reply()
    {
        const char byte = 1;
        return writeFully(m_replies.writeEnd(), &byte, 1);
    }
    // Without replies the writer stops at its next round: waiting never hangs.
    bool finish()
    {
        m_replies.closeWriteEnd();
        return m_child.wait() == 0;
    }

private:
    Pipe m_timestamps;
    Pipe m_replies;
    ChildProcess m_child;
};

double microseconds(std::int64_t from, std::int64_t to)
{
    return double(to - from) / 1000;
}

// Set of the named event in the writer to messageArrive() in a slot on this (the GUI)
// thread. When `busy`, a 0 ms timer keeps the thread spinning in slices of busySliceNs, so
// the queued call waits for the slice it lands in.
std::vector<double> eventLatencies(bool busy, int rounds, std::string *error)
{
    WakeWriter writer("event", rounds);
    if (!writer.isStarted()) {
        *error = "cannot start the writer";
        return {};
    }
    // A set made before the notifier waits stays pending in the event: nothing is missed.
    KPivraNotifier notifier;
    std::vector<double> samples;
    QEventLoop loop;
    QObject::connect(&notifier, &KPivraNotifier::messageArrive, &loop, [&] {
        const std::int64_t arrivedAt = monotonicNs();
        std::int64_t sentAt = 0;
        if (!writer.receive(&sentAt)) {
            *error = "the writer ended early";
            loop.quit();
            return;
        }
        samples.push_back(microseconds(sentAt, arrivedAt));
        if (!writer.reply() || int(samples.size()) == rounds)
            loop.quit();
    });
    QTimer spinner;
    spinner.setInterval(0);
    QObject::connect(&spinner, &QTimer::timeout, [] { spinFor(busySliceNs); });
    QTimer::singleShot(rounds * (2 * spacingMs + 20) + 10000, &loop, [&] {
        *error = "no messageArrive for too long";
        loop.quit();
    });

    notifier.start();
    if (busy)
        spinner.start();
    loop.exec();
    spinner.stop();
    notifier.stop();
    if (!writer.finish() && error->empty())
        *error = "the writer failed";
    return samples;
}

// The peer: the writer's write to a pipe wakes this thread blocked in read().
std::vector<double> pipeLatencies(int rounds, std::string *error)
{
    std::vector<double> samples;
    WakeWriter writer("pipe", rounds);
    for (int round = 0; round < rounds && writer.isStarted(); ++round) {
        std::int64_t sentAt = 0;
        if (!writer.receive(&sentAt))
            break;
        samples.push_back(microseconds(sentAt, monotonicNs()));
        if (!writer.reply())
            break;
    }
    if (!writer.finish() || int(samples.size()) != rounds)
        *error = "the writer failed";
    return samples;
}

Summary withoutWarmup(std::vector<double> samples)
{
    samples.erase(samples.begin(), samples.begin() + std::min<std::size_t>(warmupRounds, samples.size()));
    return summarize(std::move(samples));
}

void printLatency(const char *label, const Summary &summary)
{
    std::printf("  %-44s p50 %8.1f  p99 %8.1f  min %7.1f us  (%zu wakes)\n", label,
                summary.median, summary.p99, summary.min, summary.count);
}

} // namespace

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
    std::printf("  (busy: a 0 ms timer spins %.0f ms of CPU per timeout)\n\n", double(busySliceNs) / 1e6);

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

int wakeWriterMain(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s %s event|pipe ROUNDS SPACING_MS\n", argv[0], wakeWriterCommand);
        return 2;
    }
    const bool viaEvent = std::strcmp(argv[2], "event") == 0;
    const int rounds = std::atoi(argv[3]);
    const int spacing = std::atoi(argv[4]);
    std::unique_ptr<platform::AutoResetEvent> event;
    if (viaEvent) {
        event = std::make_unique<platform::AutoResetEvent>(QLatin1String(sharednames::messageEvent));
        if (!event->isValid()) {
            std::fprintf(stderr, "%s\n", event->errorString().toLocal8Bit().constData());
            return 1;
        }
    }
    // Each pause is drawn from [spacing, 2 * spacing), so that the sets do not lock onto the
    // phase of periodic work in the receiver; the fixed seed gives every mode the same pauses.
    std::minstd_rand random(1);
    std::uniform_int_distribution<long> pauseNs(spacing * 1000000L, 2 * spacing * 1000000L - 1);
    for (int round = 0; round < rounds; ++round) {
        const long ns = pauseNs(random);
        const timespec pause{ns / 1000000000, ns % 1000000000};
        nanosleep(&pause, nullptr);
        // The time is taken right before the wake; in pipe mode the write is the wake.
        std::int64_t sentAt = monotonicNs();
        if (event && !event->set())
            return 1;
        char reply = 0;
        if (!writeFully(STDOUT_FILENO, &sentAt, sizeof sentAt) || !readFully(STDIN_FILENO, &reply, 1))
            return 1;
    }
    return 0;
}
