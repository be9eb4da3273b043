#include "growth/kwinsharedmemory.h"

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

KWinSharedMemory::~KWinSharedMemory()
{
    if (m_segment && m_segment->data()) {
        lock();
        m_segment->unmap();
        m_segment->close();
        unlock();
    }
    m_segment.reset();
    m_lockMutex.reset();
}

bool KWinSharedMemory::create(std::uint32_t size)
{
    lock();
    if (!m_segment)
        m_segment = std::make_unique<platform::SharedMemorySegment>(m_name);
    if (!m_segment->createOrOpen(size)) {
        unlock();
        return false;
    }
    m_creator = m_segment->isCreator();
    m_requestedSize = size;
    const bool mapped = !m_segment->data() && mapView();
    unlock();
    return mapped;
}

bool KWinSharedMemory::attach()
{
    if (data() || !m_segment || !m_segment->isOpen())
        return false;
    lock();
    const bool mapped = mapView();
    unlock();
    return mapped;
}

bool KWinSharedMemory::mapView()
{
    if (!m_segment->map()) {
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

std::uint32_t KWinSharedMemory::blockSize()
{
    return std::max<std::uint32_t>(platform::SharedMemorySegment::pageSize(), 4096);
}

std::unique_ptr<KWinSharedMemory> KWinSharedMemory::open(const QString &name)
{
    auto block = std::make_unique<KWinSharedMemory>(name);
    block->lock();
    block->create(blockSize());
    if (block->isCreator() && block->data())
        std::memset(block->data(), 0, block->mappedSize());
    block->unlock();
    block->attach();
    return block;
}

} // namespace tovi
