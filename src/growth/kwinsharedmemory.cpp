#include "growth/kwinsharedmemory.h"

#include "base/logstream.h"
#include "base/logtags.h"
#include "growth/sharednames.h"
#include "platform/namedmutex.h"
#include "platform/sharedmemorysegment.h"

#include <algorithm>
#include <cstring>

namespace tovi {

KWinSharedMemory::KWinSharedMemory(const QString &name)
    : m_name(name)
    , m_lockMutex(std::make_unique<platform::NamedMutex>(name + QLatin1String(sharednames::blockLockSuffix)))
{
}

// Unmapping this process's own view touches nothing that other processes see, so it does not
// wait for the lock: a writer stopped while holding it must not hold up the end of a host.
KWinSharedMemory::~KWinSharedMemory()
{
    m_segment.reset();
    m_lockMutex.reset();
}

bool KWinSharedMemory::create(std::uint32_t size)
{
    if (!lock())
        return false;
    if (!m_segment)
        m_segment = std::make_unique<platform::SharedMemorySegment>(m_name);
    if (!m_segment->createOrOpen(size)) {
        unlock();
        return false;
    }
    m_creator = m_segment->isCreator();
    m_requestedSize = size;
    // A block that already has a view keeps it, and the result is then false although data() is
    // usable.
    const bool mapped = !m_segment->data() && mapView();
    unlock();
    return mapped;
}

bool KWinSharedMemory::attach()
{
    if (data() || !m_segment || !m_segment->isOpen() || !lock())
        return false;
    const bool mapped = mapView();
    unlock();
    return mapped;
}

bool KWinSharedMemory::followGrowth()
{
    std::uint64_t foundSize = 0;
    if (!m_segment || !m_segment->followGrowth(&foundSize)) {
        LogStream(logtags::kwinSharedMemory::followGrowth) << "not touching the block" << m_name << errorString();
        return false;
    }
    reportShrink(foundSize);
    m_mappedSize = m_segment->mappedSize();
    return true;
}

bool KWinSharedMemory::keepViewBacked()
{
    std::uint64_t foundSize = 0;
    if (!m_segment || !m_segment->keepViewBacked(&foundSize)) {
        LogStream(logtags::kwinSharedMemory::keepViewBacked) << "not touching the block" << m_name << errorString();
        return false;
    }
    reportShrink(foundSize);
    return true;
}

void KWinSharedMemory::reportShrink(std::uint64_t foundSize) const
{
    if (foundSize >= m_mappedSize)
        return;
    LogStream(logtags::kwinSharedMemory::keepViewBacked)
        << "the block" << m_name << "shrank to" << qint64(foundSize) << "bytes; grown back to"
        << qint64(m_mappedSize);
}

bool KWinSharedMemory::mapView()
{
    if (!m_segment->map()) {
        // Closing after a failed mapping makes attach() refuse, so another try has to go through
        // create().
        m_segment->close();
        return false;
    }
    m_mappedSize = m_segment->mappedSize();
    return true;
}

bool KWinSharedMemory::lock()
{
    return m_lockMutex && m_lockMutex->isValid() && m_lockMutex->lock();
}

bool KWinSharedMemory::tryLock()
{
    return m_lockMutex && m_lockMutex->isValid() && m_lockMutex->tryLock();
}

bool KWinSharedMemory::hasLock() const
{
    return m_lockMutex && m_lockMutex->isValid();
}

bool KWinSharedMemory::unlock()
{
    return m_lockMutex && m_lockMutex->isValid() && m_lockMutex->unlock();
}

void *KWinSharedMemory::data() const
{
    return m_segment ? m_segment->data() : nullptr;
}

std::uint32_t KWinSharedMemory::mappedSize() const
{
    return m_mappedSize;
}

std::uint32_t KWinSharedMemory::requestedSize() const
{
    return m_requestedSize;
}

bool KWinSharedMemory::isCreator() const
{
    return m_creator;
}

platform::IpcError KWinSharedMemory::error() const
{
    if (!hasLock())
        return m_lockMutex ? m_lockMutex->error() : platform::IpcError::None;
    return m_segment ? m_segment->error() : platform::IpcError::None;
}

QString KWinSharedMemory::errorString() const
{
    if (!hasLock())
        return m_lockMutex ? m_lockMutex->errorString() : QString();
    return m_segment ? m_segment->errorString() : QString();
}

std::uint32_t KWinSharedMemory::blockSize()
{
    // A 4096-byte page gives 4096, a 16384-byte page 16384.
    return std::max<std::uint32_t>(platform::SharedMemorySegment::pageSize(), 4096);
}

bool KWinSharedMemory::openHeld()
{
    create(blockSize());
    // Only the creator clears, since an existing block may hold other processes' data. The held
    // lock keeps other openers out until the zeros are written.
    if (isCreator() && data())
        std::memset(data(), 0, mappedSize());
    attach();
    // Judged by the view, not by create(), which also returns false for a block mapped earlier.
    return data() != nullptr;
}

std::unique_ptr<KWinSharedMemory> KWinSharedMemory::open(const QString &name)
{
    auto block = std::make_unique<KWinSharedMemory>(name);
    const Locker hold(*block);
    // Without the lock the block stays unmapped.
    if (!hold.isLocked())
        LogStream(logtags::kwinSharedMemory::open) << "cannot take the lock of" << name << block->errorString();
    else
        block->openHeld();
    return block;
}

} // namespace tovi
