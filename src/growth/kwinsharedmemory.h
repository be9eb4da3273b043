#pragma once

#include <QString>

#include <cstdint>
#include <memory>

namespace platform {
class NamedMutex;
class SharedMemorySegment;
} // namespace platform

namespace tovi {

// A named shared memory block with its own named cross-process lock, whose name is the
// block's name followed by "_wqs_lock_". The lock is recursive for the thread that holds it.
class KWinSharedMemory
{
public:
    explicit KWinSharedMemory(const QString &name); // opens the lock; maps nothing yet
    ~KWinSharedMemory();
    KWinSharedMemory(const KWinSharedMemory &) = delete;
    KWinSharedMemory &operator=(const KWinSharedMemory &) = delete;

    // Creates the block (or opens the existing one) and maps it; true when this call mapped it.
    bool create(std::uint32_t size);
    // Maps the opened block when it has no view yet; true when this call mapped it.
    bool attach();
    // Waits for the lock without time limit; a lock abandoned by a dead process counts as taken.
    bool lock();
    bool unlock();

    void *data() const;
    std::uint32_t mappedSize() const;
    std::uint32_t requestedSize() const;
    bool isCreator() const;

    // The size both shared blocks are created with: the page size, at least 4096 bytes.
    static std::uint32_t blockSize();
    // Opens a block the way every user of a shared block does: under its lock, create or open
    // it, zero-fill it when this process created it, then make sure it is mapped.
    static std::unique_ptr<KWinSharedMemory> open(const QString &name);

    // Holds the block's lock for the lifetime of a scope.
    class Locker
    {
    public:
        explicit Locker(KWinSharedMemory &block)
            : m_block(block)
        {
            m_block.lock();
        }
        ~Locker() { m_block.unlock(); }
        Locker(const Locker &) = delete;
        Locker &operator=(const Locker &) = delete;

    private:
        KWinSharedMemory &m_block;
    };

private:
    bool mapView();

    bool m_creator = false;
    std::uint32_t m_requestedSize = 0;
    std::uint32_t m_mappedSize = 0;
    QString m_name;
    std::unique_ptr<platform::SharedMemorySegment> m_segment;
    std::unique_ptr<platform::NamedMutex> m_lockMutex;
};

} // namespace tovi
