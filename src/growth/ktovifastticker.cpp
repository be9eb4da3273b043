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

qint32 *cellAt(const tovi::KWinSharedMemory &block, int index)
{
    return static_cast<qint32 *>(block.data()) + index;
}

// Each cell is read and written whole, with one aligned 32-bit atomic access, so that a read
// without the lock sees the value before or after a locked write, never a mix of the two.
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

const std::shared_ptr<tovi::KWinSharedMemory> &KToviFastTicker::block()
{
    std::call_once(m_opened, [this] { m_block = tovi::KWinSharedMemory::open(m_name); });
    return m_block;
}

int KToviFastTicker::cellCount()
{
    const auto memory = block();
    return cellsOf(*memory);
}

bool KToviFastTicker::set(int index, int value)
{
    const auto memory = block();
    if (index < 0 || index >= cellsOf(*memory))
        return false;
    const tovi::KWinSharedMemory::Locker hold(*memory);
    if (!hold.isLocked())
        return false;
    storeCell(cellAt(*memory, index), value);
    return true;
}

int KToviFastTicker::get(int index, int defaultValue)
{
    // A single cell needs no lock: the load is atomic. The block stays open, and its view
    // where it is, for the ticker's life, so no reference to it is taken either.
    const tovi::KWinSharedMemory &memory = *block();
    if (index < 0 || index >= cellsOf(memory))
        return defaultValue;
    return loadCell(cellAt(memory, index));
}

bool KToviFastTicker::lock()
{
    return block()->lock();
}

bool KToviFastTicker::unlock()
{
    return block()->unlock();
}

bool KToviFastTicker::compareAndSet(int index, int expected, int value)
{
    const auto memory = block();
    if (index < 0 || index >= cellsOf(*memory))
        return false;
    const tovi::KWinSharedMemory::Locker hold(*memory);
    if (!hold.isLocked())
        return false;
    qint32 *cell = cellAt(*memory, index);
    if (loadCell(cell) != expected)
        return false;
    storeCell(cell, value);
    return true;
}

void KToviFastTicker::add(int index, int delta)
{
    const auto memory = block();
    if (index < 0 || index >= cellsOf(*memory))
        return;
    const tovi::KWinSharedMemory::Locker hold(*memory);
    if (!hold.isLocked())
        return;
    qint32 *cell = cellAt(*memory, index);
    const quint32 sum = quint32(loadCell(cell)) + quint32(delta);
    storeCell(cell, qint32(sum));
}
