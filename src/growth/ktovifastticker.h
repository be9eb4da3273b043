#pragma once

#include "growth/iktoviticker.h"

#include <QString>

#include <memory>
#include <mutex>

namespace tovi {
class KWinSharedMemory;
}

// The tick counter on one named shared block: cell i is the 32-bit little-endian integer at
// byte 4 * i. The block is opened on the first operation and kept; it is not retried if that
// fails. Safe to use from any thread. Writes take the block's lock; get() reads its one cell
// with an atomic load and takes no lock.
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
    const std::shared_ptr<tovi::KWinSharedMemory> &block();

    QString m_name;
    std::once_flag m_opened;
    std::shared_ptr<tovi::KWinSharedMemory> m_block;
};
