#pragma once

#include "platform/ipcerror.h"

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

    // Creates the block (or opens the existing one) and maps it, under the lock; true when this
    // call mapped it. Nothing is created or mapped when the lock cannot be taken.
    bool create(std::uint32_t size);
    // Maps the opened block when it has no view yet, under the lock; true when this call mapped it.
    bool attach();
    // For a holder that keeps the block mapped, with the lock held: makes data() and
    // mappedSize() span all of the block again when another process has grown it since it was
    // mapped. False when there is no view or it could not be mapped again (see errorString()).
    bool followGrowth();
    // For a holder of the lock, before it touches the view: one check that every byte of the
    // view is still backed (a peer may have truncated the block); a block found shrunk is grown
    // back to the view's size, its lost bytes zero, and logged. False when there is no view or
    // it cannot be grown back: the view must not be touched then (see errorString()).
    bool keepViewBacked();
    // Waits for the lock without time limit; a lock abandoned by a dead process counts as taken.
    // False when the lock cannot be taken (its object was refused, say): see errorString().
    bool lock();
    // Takes the lock only when no other process or thread holds it.
    bool tryLock();
    bool unlock();
    // Whether the lock's object could be opened at all.
    bool hasLock() const;

    void *data() const;
    std::uint32_t mappedSize() const;
    std::uint32_t requestedSize() const;
    bool isCreator() const;
    // Why the last step failed: the lock's or the block's own reason.
    platform::IpcError error() const;
    QString errorString() const;

    // The size both shared blocks are created with: the page size, at least 4096 bytes.
    static std::uint32_t blockSize();
    // Opens a block the way every user of a shared block does: under its lock, create or open
    // it, zero-fill it when this process created it, then make sure it is mapped. When the lock
    // cannot be taken, nothing is opened (data() stays null) and the failure is logged.
    static std::unique_ptr<KWinSharedMemory> open(const QString &name);
    // The same steps for a caller that holds the lock already; false when the block could not
    // be created or mapped.
    bool openHeld();

    enum class Wait { Blocking, NoWait };
    // Holds the block's lock for the lifetime of a scope, when it could be taken.
    class Locker
    {
    public:
        explicit Locker(KWinSharedMemory &block, Wait wait = Wait::Blocking)
            : m_block(block)
            , m_locked(wait == Wait::Blocking ? block.lock() : block.tryLock())
        {
        }
        ~Locker()
        {
            if (m_locked)
                m_block.unlock();
        }
        Locker(const Locker &) = delete;
        Locker &operator=(const Locker &) = delete;
        bool isLocked() const { return m_locked; }

    private:
        KWinSharedMemory &m_block;
        const bool m_locked;
    };

private:
    bool mapView();
    // Logs a block that a peer shrank below this process's view (foundSize: what it had).
    void reportShrink(std::uint64_t foundSize) const;

    bool m_creator = false;
    std::uint32_t m_requestedSize = 0;
    std::uint32_t m_mappedSize = 0;
    QString m_name;
    std::unique_ptr<platform::SharedMemorySegment> m_segment;
    std::unique_ptr<platform::NamedMutex> m_lockMutex;
};

} // namespace tovi
