#pragma once

#include "growth/iktoviticker.h"

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

namespace tovi {
class KWinSharedMemory;
}

// The tick counter on one named shared block: cell i is the 32-bit little-endian integer at
// byte 4 * i. The block is opened on the first operation and kept; it is not retried if that
// fails. Safe to use from any thread. Every cell operation takes the block's lock for its own
// duration, so a read waits for another process's locked sequence to end.
// Under the lock each operation first checks that the block still backs its cell (one fstat on
// POSIX; a peer may have truncated it): a read past the end of a shrunk file would fault.
class KToviFastTicker : public IKToviTicker
{
public:
    explicit KToviFastTicker(const QString &name);
    ~KToviFastTicker() override;

    bool set(int index, int value) override;
    int get(int index, int defaultValue) override;
    bool lock() override;
    bool unlock() override;
    bool compareAndSet(int index, int expected, int value) override;
    void add(int index, int delta) override;

    // Number of cells, 0 when the block could not be mapped.
    int cellCount();

private:
    // The opened block; its view stays where it is for the ticker's life.
    tovi::KWinSharedMemory &block();
    // The cell at index, or null when it is out of range or the block is not mapped.
    qint32 *cell(int index);

    QString m_name;
    std::once_flag m_opening;
    std::atomic<bool> m_opened{false}; // set once m_block, m_cells and m_cellCount are final
    std::shared_ptr<tovi::KWinSharedMemory> m_block;
    qint32 *m_cells = nullptr;
    int m_cellCount = 0;
};
