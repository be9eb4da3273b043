/*
 * Measures how long a wake takes to get from a writer process to this one. WakeWriter starts this
 * same executable as the writer, where wakeWriterMain() pauses, takes the time, makes the wake,
 * sends the time over a pipe and waits for a one-byte reply. The receiver, either the event loop
 * in WakeArrivals or a plain blocking loop, takes the time of arrival, stores the difference and
 * replies. The reply starts the next round, so no two wakes are under way at once.
 */
#include "wakewriter.h"

#include "benchfigures.h"
#include "scopedipcscope.h"

#include "core/kpivranotifier.h"
#include "growth/kwinsharedmemory.h"
#include "growth/messageblock.h"
#include "growth/sharednames.h"
#include "platform/autoresetevent.h"

#include <QTemporaryFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <thread>

#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The futex mode's shared word lives in the file this variable names.
constexpr char futexFileVariable[] = "KPIVRA_BENCH_FUTEX_FILE";

// A 32-bit word of a file mapped shared, for futex waits across processes.
class SharedWord
{
public:
    // The mapping outlives the descriptor, so the file may be closed afterwards, as
    // wakeWriterMain() does. The file must already be at least four bytes long, or touching the
    // word raises SIGBUS.
    explicit SharedWord(int fd)
    {
        void *mapped = mmap(nullptr, sizeof(std::uint32_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (mapped != MAP_FAILED)
            m_word = static_cast<std::uint32_t *>(mapped);
    }
    ~SharedWord()
    {
        if (m_word)
            munmap(m_word, sizeof(std::uint32_t));
    }
    SharedWord(const SharedWord &) = delete;
    SharedWord &operator=(const SharedWord &) = delete;

    bool isValid() const { return m_word != nullptr; }
    std::uint32_t load() const { return __atomic_load_n(m_word, __ATOMIC_ACQUIRE); }
    // Blocks while the word holds `value`.
    void waitWhile(std::uint32_t value) const
    {
        // The kernel puts the thread to sleep only if the word still holds `value`, so an
        // increment between the load and the call is not lost. The loop is there because the wait
        // can also return on a signal or without cause. The private futex flag must stay off, as
        // the waker is another process.
        while (load() == value)
            syscall(SYS_futex, m_word, FUTEX_WAIT, value, nullptr, nullptr, 0);
    }
    void incrementAndWake()
    {
        // The word has to change before the wake. In the other order the receiver could wake, see
        // the old value and go back to sleep with no wake to come.
        __atomic_add_fetch(m_word, 1, __ATOMIC_RELEASE);
        syscall(SYS_futex, m_word, FUTEX_WAKE, 1, nullptr, nullptr, 0);
    }

private:
    std::uint32_t *m_word = nullptr;
};

double microseconds(std::int64_t from, std::int64_t to)
{
    // Made a double before the division, so that 1500 ns gives 1.5 us and not 1.
    return double(to - from) / 1000;
}

void appendTo(std::vector<double> *samples, const std::vector<double> &more)
{
    samples->insert(samples->end(), more.begin(), more.end());
}

void spinFor(std::int64_t ns)
{
    const std::int64_t end = monotonicNs() + ns;
    while (monotonicNs() < end) {
    }
}

// While it lives and `busy` is set, a 0 ms timer keeps this thread spinning in slices of
// busySliceMs, so that a queued call waits for the slice it lands in.
class BusySlices
{
public:
    explicit BusySlices(bool busy)
    {
        // With an interval of 0 the timer fires again on each pass of the event loop, so the
        // slices follow one another and other events get their turn only in between.
        m_spinner.setInterval(0);
        QObject::connect(&m_spinner, &QTimer::timeout, [] { spinFor(std::int64_t(busySliceMs) * 1000000); });
        if (busy)
            m_spinner.start();
    }

private:
    QTimer m_spinner;
};

} // namespace

// The child reads the replies on its standard input and writes its time stamps to its standard
// output. Both pipes must be built before m_child, whose initialiser uses their ends.
WakeWriter::WakeWriter(const char *mode, int rounds)
    : m_child({"/proc/self/exe", wakeWriterCommand, mode, std::to_string(rounds),
               std::to_string(spacingMs)},
              {m_replies.readEnd(), m_timestamps.writeEnd(), -1})
{
    // Only the child keeps these ends, so its exit reads as end of file.
    m_replies.closeReadEnd();
    m_timestamps.closeWriteEnd();
}

bool WakeWriter::receive(std::int64_t *sentAt)
{
    return readFully(m_timestamps.readEnd(), sentAt, sizeof *sentAt);
}

// The writer ignores the byte's value; its arrival is what starts the next round.
bool WakeWriter::reply()
{
    const char byte = 1;
    return writeFully(m_replies.writeEnd(), &byte, 1);
}

bool WakeWriter::finish()
{
    // This must come before the wait: a writer that still waits for a reply then reads end of file
    // and exits, where otherwise both processes would wait for each other.
    m_replies.closeWriteEnd();
    return m_child.wait() == 0;
}

WakeArrivals::WakeArrivals(WakeWriter &writer, int rounds)
    : m_writer(writer)
    , m_rounds(rounds)
{
    m_samples.reserve(std::size_t(rounds));
}

void WakeArrivals::arrived()
{
    // Taken before the time stamp is read: the writer sends that only after the wake, so the read
    // may block, and its time would count as latency.
    const std::int64_t arrivedAt = monotonicNs();
    std::int64_t sentAt = 0;
    if (!m_writer.receive(&sentAt)) {
        m_error = "the writer ended early";
        m_loop.quit();
        return;
    }
    record(sentAt, arrivedAt);
}

// For a caller that has read the time stamp itself, on another thread. The arrival counts from
// when this call runs, so the time spent queued is included.
void WakeArrivals::arrived(std::int64_t sentAt)
{
    record(sentAt, monotonicNs());
}

void WakeArrivals::record(std::int64_t sentAt, std::int64_t arrivedAt)
{
    m_samples.push_back(microseconds(sentAt, arrivedAt));
    // reply() stands first so that the last round is answered too; without it the writer would
    // exit with an error. If a reply cannot be sent, the loop ends with too few samples, which
    // run() reports.
    if (!m_writer.reply() || int(m_samples.size()) == m_rounds)
        m_loop.quit();
}

std::vector<double> WakeArrivals::run(std::string *error)
{
    if (!m_writer.isStarted()) {
        *error = "cannot start the writer";
        return {};
    }
    // One limit for the whole run: twice the spacing, the longest pause, plus 20 ms for each
    // round, and 10 s on top. With a spacing of 5 ms, 100 rounds would get 100 x 30 + 10000 =
    // 13000 ms. As m_loop is the context, the call is dropped if the loop is destroyed first.
    QTimer::singleShot(m_rounds * (2 * spacingMs + 20) + 10000, &m_loop, [this] {
        m_error = "no wake arrived for too long";
        m_loop.quit();
    });
    m_loop.exec();
    // finish() stands first so that the writer is waited for after an error as well; the earlier
    // reason is kept.
    if (!m_writer.finish() && m_error.empty())
        m_error = "the writer failed";
    if (m_error.empty() && int(m_samples.size()) != m_rounds)
        m_error = "the writer stopped early";
    // Left untouched on success, so that a caller can pass one string through several runs.
    if (!m_error.empty())
        *error = m_error;
    return m_samples;
}

std::vector<double> eventLatencies(bool busy, int rounds, std::string *error,
                                   const std::function<void()> &inSlot)
{
    WakeWriter writer("event", rounds);
    WakeArrivals arrivals(writer, rounds);
    // A set made before the notifier waits stays pending in the event: nothing is missed.
    KPivraNotifier notifier;
    QObject::connect(&notifier, &KPivraNotifier::messageArrive, [&] {
        // Runs before the arrival is timed, so the work it does is part of the latency.
        if (inSlot)
            inSlot();
        arrivals.arrived();
    });
    const BusySlices slices(busy);
    notifier.start();
    std::vector<double> samples = arrivals.run(error);
    notifier.stop();
    return samples;
}

std::vector<double> queuedPipeLatencies(bool busy, int rounds, std::string *error)
{
    WakeWriter writer("pipe", rounds);
    WakeArrivals arrivals(writer, rounds);
    QObject receiver; // of this thread
    const BusySlices slices(busy);
    // It ends when the writer does: its pipe then reads as end of file.
    std::thread reader([&] {
        std::int64_t sentAt = 0;
        // Only the time stamp crosses threads, copied into the queued call. The samples and the
        // replies stay with the receiver's thread, so they need no lock.
        while (writer.receive(&sentAt))
            QMetaObject::invokeMethod(&receiver, [&arrivals, sentAt] { arrivals.arrived(sentAt); }, Qt::QueuedConnection);
    });
    std::vector<double> samples = arrivals.run(error);
    // By now run() has waited for the writer, whose exit closed the pipe and so ends the reader.
    // The join must come before `arrivals` and `writer` go, as the reader uses both.
    reader.join();
    return samples;
}

// Alternates short turns of the figure and its peer, so that both meet the same load. If
// turnRounds were 100, 250 rounds would be kept as turns of 100, 100 and 50 samples, each with its
// own warm-up on top.
LatenciesInTurns latenciesInTurns(int rounds, std::string *error, const LatencyRun &figure, const LatencyRun &peer)
{
    LatenciesInTurns samples;
    while (error->empty() && int(samples.figure.size()) < rounds) {
        const int turn = warmupRounds + std::min(turnRounds, rounds - int(samples.figure.size()));
        appendTo(&samples.figure, afterWarmup(figure(turn, error)));
        if (!error->empty())
            break;
        // Gives the peer IPC objects apart from the figure's. The scope ends with each pass, so
        // the next turn of the figure is back in its own and the suffix does not pile up.
        const ScopedIpcScope peerScope(qgetenv("KPIVRA_IPC_SCOPE") + "-peer");
        appendTo(&samples.peer, afterWarmup(peer(turn, error)));
    }
    return samples;
}

std::vector<double> pipeLatencies(int rounds, std::string *error)
{
    std::vector<double> samples;
    WakeWriter writer("pipe", rounds);
    for (int round = 0; round < rounds && writer.isStarted(); ++round) {
        std::int64_t sentAt = 0;
        if (!writer.receive(&sentAt))
            break;
        // Here the time stamp's own write is the wake, so the arrival can only be taken once it
        // has been read.
        samples.push_back(microseconds(sentAt, monotonicNs()));
        if (!writer.reply())
            break;
    }
    if (!writer.finish() || int(samples.size()) != rounds)
        *error = "the writer failed";
    return samples;
}

std::vector<double> futexLatencies(int rounds, std::string *error)
{
    QTemporaryFile file;
    // Growing the new file fills it with zeros, so the word starts at 0, as the first round
    // expects.
    if (!file.open() || !file.resize(4096)) {
        *error = "cannot create the futex's file";
        return {};
    }
    const SharedWord word(int(file.handle()));
    if (!word.isValid()) {
        *error = "cannot map the futex's file";
        return {};
    }
    // The writer inherits this when it starts, and finds the file to map by it. It is unset right
    // after, so that later children do not see it.
    qputenv(futexFileVariable, QFile::encodeName(file.fileName()));
    WakeWriter writer("futex", rounds);
    qunsetenv(futexFileVariable);
    std::vector<double> samples;
    for (int round = 0; round < rounds && writer.isStarted(); ++round) {
        // In round n the word holds n until the writer raises it to n + 1. If that has already
        // happened, this returns at once.
        word.waitWhile(std::uint32_t(round));
        const std::int64_t arrivedAt = monotonicNs();
        std::int64_t sentAt = 0;
        if (!writer.receive(&sentAt))
            break;
        samples.push_back(microseconds(sentAt, arrivedAt));
        if (!writer.reply())
            break;
    }
    if (!writer.finish() || int(samples.size()) != rounds)
        *error = "the futex writer failed";
    return samples;
}

std::vector<double> afterWarmup(std::vector<double> samples)
{
    // A run that failed early may have fewer samples than the warm-up; min() keeps the erase
    // within the vector, and nothing is left.
    samples.erase(samples.begin(), samples.begin() + std::min<std::size_t>(warmupRounds, samples.size()));
    return samples;
}

Summary withoutWarmup(std::vector<double> samples)
{
    return summarize(afterWarmup(std::move(samples)));
}

void printLatency(const char *label, const Summary &summary, const char *samplesName)
{
    std::printf("  %-44s p50 %8.1f  p99 %8.1f  min %7.1f us  (%zu %s)\n", label, summary.median,
                summary.p99, summary.min, summary.count, samplesName);
}

int wakeWriterMain(int argc, char **argv)
{
    // argc is tested first, so argv[2] is read only when it is there. Pipe mode has no flag: it is
    // what remains when the three are false.
    const bool viaEvent = argc == 5 && std::strcmp(argv[2], "event") == 0;
    const bool withMessage = argc == 5 && std::strcmp(argv[2], "message") == 0;
    const bool viaFutex = argc == 5 && std::strcmp(argv[2], "futex") == 0;
    if (argc != 5 || (!viaEvent && !withMessage && !viaFutex && std::strcmp(argv[2], "pipe") != 0)) {
        std::fprintf(stderr, "usage: %s %s event|message|futex|pipe ROUNDS SPACING_MS\n", argv[0],
                     wakeWriterCommand);
        return 2;
    }
    std::unique_ptr<SharedWord> futexWord;
    if (viaFutex) {
        QFile file(QFile::decodeName(qgetenv(futexFileVariable)));
        if (!file.open(QIODevice::ReadWrite)) {
            std::fprintf(stderr, "cannot open the futex's file\n");
            return 1;
        }
        futexWord = std::make_unique<SharedWord>(int(file.handle()));
        if (!futexWord->isValid())
            return 1;
    }
    const int rounds = std::atoi(argv[3]);
    const int spacing = std::atoi(argv[4]);
    std::unique_ptr<platform::AutoResetEvent> event;
    // Message mode wakes through the same event as event mode, but also appends to the message
    // block before each set.
    if (viaEvent || withMessage) {
        event = std::make_unique<platform::AutoResetEvent>(QLatin1String(sharednames::messageEvent));
        if (!event->isValid()) {
            std::fprintf(stderr, "%s\n", event->errorString().toLocal8Bit().constData());
            return 1;
        }
    }
    std::unique_ptr<tovi::KWinSharedMemory> block;
    if (withMessage)
        block = tovi::KWinSharedMemory::open(QLatin1String(sharednames::messageBlock));
    // Each pause is drawn from [spacing, 2 * spacing), so that the sets do not lock onto the
    // phase of periodic work in the receiver; the fixed seed gives every mode the same pauses.
    std::minstd_rand random(1);
    // Both ends are included, hence the - 1: a spacing of 5 gives 5,000,000 to 9,999,999 ns.
    std::uniform_int_distribution<long> pauseNs(spacing * 1000000L, 2 * spacing * 1000000L - 1);
    for (int round = 0; round < rounds; ++round) {
        const long ns = pauseNs(random);
        // nanosleep refuses a nanosecond part of a full second or more, so 1,500,000,000 ns
        // becomes 1 s and 500,000,000 ns.
        const timespec pause{ns / 1000000000, ns % 1000000000};
        nanosleep(&pause, nullptr);
        // The append comes before the time is taken, so its cost stays out of the latency.
        if (block) {
            QString error;
            if (!messageblock::append(*block, {QStringLiteral("bench-%1").arg(round)}, &error)) {
                std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
                return 1;
            }
        }
        // The time is taken right before the wake; in pipe mode the write is the wake.
        std::int64_t sentAt = monotonicNs();
        if (event && !event->set())
            return 1;
        if (futexWord)
            futexWord->incrementAndWake();
        char reply = 0;
        // Sent after the wake in the other modes, so that this write does not delay it. The read
        // then holds the writer until the receiver has stored the sample; if the receiver has
        // closed its end, the read fails and the writer exits with 1.
        if (!writeFully(STDOUT_FILENO, &sentAt, sizeof sentAt) || !readFully(STDIN_FILENO, &reply, 1))
            return 1;
    }
    return 0;
}
