#include "growth/ktovifastticker.h"

#include "growth/kwinsharedmemory.h"

#include <QtEndian>

#include <algorithm>

namespace {

int cellsOf(const tovi::KWinSharedMemory &block)
{
    if (!block.data())
        return 0;
    return int(std::min(block.requestedSize(), block.mappedSize()) / 4);
}

// Each cell is read and written whole, with one aligned 32-bit atomic access, so that a peer
// that reads without the lock sees the value before or after a write, never a mix of the two.
qint32 loadCell(const qint32 *cell)
{
    return qFromLittleEndian(__atomic_load_n(cell, __ATOMIC_ACQUIRE));
}

void storeCell(qint32 *cell, qint32 value)
{
    __atomic_store_n(cell, qToLittleEndian(value), __ATOMIC_RELEASE);
}

} // namespace

KToviFastTicker::KToviFastTicker(const QString &name)
    : m_name(name)
{
}

KToviFastTicker::~KToviFastTicker() = default;

tovi::KWinSharedMemory &KToviFastTicker::block()
{
    // Once open, what is left of the opening on every operation is one load of the flag.
    if (!m_opened.load(std::memory_order_acquire)) {
        std::call_once(m_opening, [this] {
            m_block = tovi::KWinSharedMemory::open(m_name);
            m_cellCount = cellsOf(*m_block);
            if (m_cellCount > 0)
                m_cells = static_cast<qint32 *>(m_block->data());
            m_opened.store(true, std::memory_order_release);
        });
    }
    return *m_block;
}

qint32 *KToviFastTicker::cell(int index)
{
    block();
    return index >= 0 && index < m_cellCount ? m_cells + index : nullptr;
}

int KToviFastTicker::cellCount()
{
    block();
    return m_cellCount;
}

bool KToviFastTicker::set(int index, int value)
{
    qint32 *target = cell(index);
    if (!target)
        return false;
    const tovi::KWinSharedMemory::Locker hold(*m_block);
    if (!hold.isLocked() || !m_block->keepViewBacked())
        return false;
    storeCell(target, value);
    return true;
}

int KToviFastTicker::get(int index, int defaultValue)
{
    const qint32 *source = cell(index);
    if (!source)
        return defaultValue;
    const tovi::KWinSharedMemory::Locker hold(*m_block);
    if (!hold.isLocked() || !m_block->keepViewBacked())
        return defaultValue;
    return loadCell(source);
}

bool KToviFastTicker::lock()
{
    return block().lock();
}

bool KToviFastTicker::unlock()
{
    return block().unlock();
}

bool KToviFastTicker::compareAndSet(int index, int expected, int value)
{
    qint32 *target = cell(index);
    if (!target)
        return false;
    const tovi::KWinSharedMemory::Locker hold(*m_block);
    if (!hold.isLocked() || !m_block->keepViewBacked() || loadCell(target) != expected)
        return false;
    storeCell(target, value);
    return true;
}

void KToviFastTicker::add(int index, int delta)
{
    qint32 *target = cell(index);
    if (!target)
        return;
    const tovi::KWinSharedMemory::Locker hold(*m_block);
    if (!hold.isLocked() || !m_block->keepViewBacked())
        return;
    const quint32 sum = quint32(loadCell(target)) + quint32(delta);
    storeCell(target, qint32(sum));
}
