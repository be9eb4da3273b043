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

} // namespace

KToviFastTicker::KToviFastTicker(const QString &name)
    : m_name(name)
{
}

KToviFastTicker::~KToviFastTicker() = default;

std::shared_ptr<tovi::KWinSharedMemory> KToviFastTicker::block()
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
    qToLittleEndian<qint32>(value, cellAt(*memory, index));
    return true;
}

int KToviFastTicker::get(int index, int defaultValue)
{
    const auto memory = block();
    if (index < 0 || index >= cellsOf(*memory))
        return defaultValue;
    const tovi::KWinSharedMemory::Locker hold(*memory);
    return hold.isLocked() ? qFromLittleEndian<qint32>(cellAt(*memory, index)) : defaultValue;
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
    if (qFromLittleEndian<qint32>(cell) != expected)
        return false;
    qToLittleEndian<qint32>(value, cell);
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
    const quint32 sum = quint32(qFromLittleEndian<qint32>(cell)) + quint32(delta);
    qToLittleEndian<qint32>(qint32(sum), cell);
}
