/*
 * Times an uncontended read of a shared counter through KToviFastTicker::get(1, 0) against three
 * hand-written ways to guard one load of a shared cell: a flock, a flock with a size check, and a
 * process-shared mutex. The ticker, the mapping and the lock file are set up first; if one of them
 * fails, a single failed row comes back. The four timings then run one after another with the same
 * call and batch counts, are printed, and become three rows that set the median of get() against
 * each peer.
 */
#include "benchfigures.h"
#include "measure.h"

#include "growth/ktovifastticker.h"
#include "growth/sharednames.h"

#include <QString>
#include <QTemporaryFile>

#include <cstdio>
#include <new>

#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The peer: a process-shared pthread mutex beside a cell in a shared mapping, the cheapest
// way for processes to guard a shared counter.
struct SharedCell
{
    pthread_mutex_t mutex;
    int value;
};

// Owns the mapping that holds the cell. cell() is null when mmap failed, so it must be tested
// before use; copying is deleted because a second owner would unmap the region twice.
class SharedCellMapping
{
public:
    SharedCellMapping()
    {
        void *region = mmap(nullptr, sizeof(SharedCell), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (region == MAP_FAILED)
            return;
        // Built in the mapped bytes, so the destructor must munmap the cell, not delete it. The
        // braces zero the value.
        m_cell = new (region) SharedCell{};
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        // Mutexes are private to a process by default; this must be set before pthread_mutex_init
        // reads the attributes.
        pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
        pthread_mutex_init(&m_cell->mutex, &attributes);
        pthread_mutexattr_destroy(&attributes);
    }
    ~SharedCellMapping()
    {
        if (!m_cell)
            return;
        // The mutex lives inside the mapping, so it goes before the pages do.
        pthread_mutex_destroy(&m_cell->mutex);
        munmap(m_cell, sizeof(SharedCell));
    }
    SharedCellMapping(const SharedCellMapping &) = delete;
    SharedCellMapping &operator=(const SharedCellMapping &) = delete;

    SharedCell *cell() const { return m_cell; }

private:
    SharedCell *m_cell = nullptr;
};

} // namespace

std::vector<Row> tickerFigure(const BenchOptions &options)
{
    const char figure[] = "ticker get(1, 0)";
    KToviFastTicker ticker(QLatin1String(sharednames::tickCounter));
    if (ticker.cellCount() < 2)
        return {failedRow(figure, "the tick counter could not be mapped")};
    const SharedCellMapping mapping;
    SharedCell *cell = mapping.cell();
    if (!cell)
        return {failedRow(figure, "mmap of the peer's shared region failed")};
    // The floor: the lock that every process of the counter takes (docs/ipc.md), a flock on a
    // file, around the check that the file still backs the mapping (one lseek to its end, as
    // the plug-in's) and one load of the mapped cell.
    QTemporaryFile lockFile;
    // QTemporaryFile has no descriptor until open() creates the file, and flock needs one.
    if (!lockFile.open())
        return {failedRow(figure, "cannot create the floor's lock file")};
    const int lockFd = int(lockFile.handle());

    // A full run times 200 batches of 2000 calls for each variant, 400000 in all; a quick one 20
    // of 200, so 4000.
    const int calls = options.quick ? 200 : 2000;
    const int batches = options.quick ? 20 : 200;
    const Summary getNs = nsPerCall([&] { keep(ticker.get(1, 0)); }, calls, batches);
    const Summary flockNs = nsPerCall(
        [&] {
            flock(lockFd, LOCK_EX);
            keep(__atomic_load_n(&cell->value, __ATOMIC_ACQUIRE));
            flock(lockFd, LOCK_UN);
        },
        calls, batches);
    const Summary guardedNs = nsPerCall(
        [&] {
            flock(lockFd, LOCK_EX);
            // Nothing is written to the file, so its end is at 0 and the load still runs; the
            // variant differs from the one above by this one system call.
            if (lseek(lockFd, 0, SEEK_END) >= 0)
                keep(__atomic_load_n(&cell->value, __ATOMIC_ACQUIRE));
            flock(lockFd, LOCK_UN);
        },
        calls, batches);
    const Summary mutexNs = nsPerCall(
        [&] {
            pthread_mutex_lock(&cell->mutex);
            // A plain read will do, since holding the mutex orders it.
            keep(cell->value);
            pthread_mutex_unlock(&cell->mutex);
        },
        calls, batches);

    std::printf("ticker get(1, 0), uncontended (%d x %d calls)\n", batches, calls);
    std::printf("  KToviFastTicker::get:           min %.1f  median %.1f  p99 %.1f ns/op\n",
                getNs.min, getNs.median, getNs.p99);
    std::printf("  flock, size check, load, unlock: min %.1f  median %.1f  p99 %.1f ns/op\n",
                guardedNs.min, guardedNs.median, guardedNs.p99);
    std::printf("  flock, load, unlock:            min %.1f  median %.1f  p99 %.1f ns/op\n",
                flockNs.min, flockNs.median, flockNs.p99);
    std::printf("  process-shared pthread mutex:   min %.1f  median %.1f  p99 %.1f ns/op\n\n",
                mutexNs.min, mutexNs.median, mutexNs.p99);
    // Only this row has a goal: against a floor median of 1000 ns, get() may take up to 1100 ns.
    return {measuredRow(figure, getNs.median, guardedNs.median, "ns", "flock, size check, load, unlock", 1, 2)
                .atMostRatio(1.1)
                .fair("both take and drop a flock and check the file's size (three system calls) around one "
                      "load of a mapped cell; only get() also checks the index and keeps the lock recursive "
                      "for its thread"),
            measuredRow("ticker get(1, 0), no size check", getNs.median, flockNs.median, "ns", "flock, load, unlock",
                        1, 2)
                .fair("no goal: the floor leaves out the check that a peer has not shrunk the block, which "
                      "costs get() one system call"),
            measuredRow("ticker get(1, 0), any lock", getNs.median, mutexNs.median, "ns", "pthread pshared mutex")
                .fair("no goal: a pthread mutex takes no system call, but it is not the lock that the "
                      "counter's other processes take, so the gap is the price of that lock")};
}
