#include "platform/namedmutex.h"

#include "platform/namedmutex_p.h"
#include "posixsupport.h"

#include <QFile>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

// One per object path in this process, shared by every NamedMutex of that name, because a
// flock belongs to an open file: two descriptors of one process would exclude each other.
// The in-process part is a recursive lock of our own (not std::recursive_mutex) so that
// the state can be torn down while some thread still owns it.
struct posix::MutexState
{
    QByteArray path;
    int fd = -1;
    int users = 0; // guarded by the table's lock

    std::mutex guard;
    std::condition_variable released;
    std::thread::id owner; // set while a thread owns or is acquiring the file lock
    unsigned depth = 0;
};

namespace {

using posix::MutexState;
using posix::retryOnEintr;

struct MutexTable
{
    std::mutex lock;
    std::map<QByteArray, MutexState *> states;
};

// Allocated on first use and never destroyed: this code runs inside someone else's process,
// where global constructors are unwelcome and objects may still be destroyed during exit.
MutexTable &mutexTable()
{
    static MutexTable *const table = new MutexTable;
    return *table;
}

MutexState *acquireState(const QByteArray &path, IpcFailure *failure)
{
    MutexTable &table = mutexTable();
    const std::lock_guard<std::mutex> tableLock(table.lock);
    auto it = table.states.find(path);
    if (it == table.states.end()) {
        const int fd = posix::openCheckedObject(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                                                S_IFREG, "regular file", false, failure);
        if (fd < 0)
            return nullptr;
        auto *state = new MutexState;
        state->path = path;
        state->fd = fd;
        it = table.states.emplace(path, state).first;
    }
    ++it->second->users;
    return it->second;
}

void releaseState(MutexState *state)
{
    MutexTable &table = mutexTable();
    {
        const std::lock_guard<std::mutex> tableLock(table.lock);
        if (--state->users > 0)
            return;
        table.states.erase(state->path);
    }
    // The last object of this name is gone; nobody can be waiting on it any more. Closing
    // the descriptor also drops a file lock that a thread still held.
    ::close(state->fd);
    delete state;
}

bool lockFile(int fd, int operation)
{
    return retryOnEintr([&] { return flock(fd, operation); }) == 0;
}

} // namespace

bool NamedMutex::Private::open(const QString &objectPath)
{
    handle.state = acquireState(QFile::encodeName(objectPath), &failure);
    return handle.state != nullptr;
}

void NamedMutex::Private::close()
{
    releaseState(handle.state);
    handle.state = nullptr;
}

bool NamedMutex::Private::isOpen() const
{
    return handle.state != nullptr;
}

bool NamedMutex::Private::tryLock()
{
    MutexState &s = *handle.state;
    const std::thread::id self = std::this_thread::get_id();
    const std::lock_guard<std::mutex> guard(s.guard);
    if (s.owner == self) {
        ++s.depth;
        return true;
    }
    if (s.owner != std::thread::id() || !lockFile(s.fd, LOCK_EX | LOCK_NB))
        return false;
    s.owner = self;
    s.depth = 1;
    return true;
}

bool NamedMutex::Private::lock()
{
    MutexState &s = *handle.state;
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> guard(s.guard);
    if (s.owner == self) {
        ++s.depth;
        return true;
    }
    s.released.wait(guard, [&] { return s.owner == std::thread::id(); });
    // Claim the in-process side first, then wait for other processes without holding the
    // guard, so that other threads can still see that the mutex is taken.
    s.owner = self;
    guard.unlock();
    if (!lockFile(s.fd, LOCK_EX)) {
        guard.lock();
        s.owner = std::thread::id();
        s.released.notify_one();
        return false;
    }
    // Only the owning thread reads or writes the depth (every other one sees another owner
    // first), so setting it needs no guard.
    s.depth = 1;
    return true;
}

bool NamedMutex::Private::unlock()
{
    MutexState &s = *handle.state;
    const std::lock_guard<std::mutex> guard(s.guard);
    if (s.owner != std::this_thread::get_id() || s.depth == 0)
        return false;
    if (--s.depth == 0) {
        lockFile(s.fd, LOCK_UN);
        s.owner = std::thread::id();
        s.released.notify_one();
    }
    return true;
}

} // namespace platform
