#include "platform/autoresetevent.h"

#include "platform/autoresetevent_p.h"
#include "posixsupport.h"

#include <QFile>
#include <QSocketNotifier>

#include <chrono>
#include <limits>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

using posix::retryOnEintr;

// Pending sets are bytes in a pipe: set() writes one, a waiter reads them all. A named event
// is a FIFO that every process opens read-write and non-blocking, so its buffer keeps a set
// for as long as some process has it open.
int openEventFifo(const QByteArray &path, IpcFailure *failure)
{
    if (mkfifo(path.constData(), 0600) != 0 && errno != EEXIST) {
        posix::failWithErrno(failure, "cannot create", path, errno);
        return -1;
    }
    return posix::openCheckedObject(path, O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, S_IFIFO,
                                    "FIFO", false, failure);
}

enum class Consumed { Set, Nothing, Failed };

// Reads every pending byte: all sets made so far fold into this one consumption. Nothing
// when another waiter (perhaps in another process) emptied the pipe first.
Consumed consume(int fd)
{
    char buffer[256];
    bool any = false;
    for (;;) {
        const ssize_t n = retryOnEintr([&] { return read(fd, buffer, sizeof buffer); });
        if (n > 0) {
            any = true;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return any ? Consumed::Set : Consumed::Nothing;
        return Consumed::Failed; // end of file or a read error: the event is broken
    }
}

// Milliseconds left until `deadline`, rounded up so that a wait never ends early.
int remainingMs(std::chrono::steady_clock::time_point deadline)
{
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
        return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

} // namespace

// poll() takes any number of descriptors.
const std::size_t AutoResetEvent::Private::maxWaitedEvents = std::numeric_limits<std::size_t>::max();

bool AutoResetEvent::Private::openUnnamed()
{
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
        return posix::failWithErrno(&failure, "cannot create", "a pipe", errno);
    handle.readFd = fds[0];
    handle.writeFd = fds[1];
    return true;
}

bool AutoResetEvent::Private::openNamed(const QString &objectPath)
{
    handle.readFd = handle.writeFd = openEventFifo(QFile::encodeName(objectPath), &failure);
    return handle.readFd >= 0;
}

void AutoResetEvent::Private::close()
{
    if (handle.writeFd != handle.readFd)
        ::close(handle.writeFd);
    ::close(handle.readFd);
    handle = AutoResetEventHandle();
}

bool AutoResetEvent::Private::isOpen() const
{
    return handle.readFd >= 0;
}

bool AutoResetEvent::Private::set()
{
    const char byte = 1;
    const ssize_t n = retryOnEintr([&] { return write(handle.writeFd, &byte, 1); });
    // A full pipe holds pending sets already: this one folds into them.
    return n == 1 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

// The read end becomes readable with a pending set.
QSocketNotifier *AutoResetEvent::Private::readinessNotifier(QObject *parent) const
{
    auto *notifier = new QSocketNotifier(handle.readFd, QSocketNotifier::Read, parent);
    notifier->setEnabled(false);
    return notifier;
}

int AutoResetEvent::Private::waitAny(std::initializer_list<AutoResetEvent *> events, int timeoutMs)
{
    std::vector<pollfd> fds;
    fds.reserve(events.size());
    for (const AutoResetEvent *event : events)
        fds.push_back({event->d->handle.readFd, POLLIN, 0});

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int ready = poll(fds.data(), fds.size(), timeoutMs < 0 ? -1 : remainingMs(deadline));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return WaitFailed;
        }
        if (ready == 0)
            return WaitTimedOut;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            const short revents = fds[i].revents;
            if (revents & (POLLERR | POLLNVAL))
                return WaitFailed;
            if (!(revents & (POLLIN | POLLHUP)))
                continue;
            switch (consume(fds[i].fd)) {
            case Consumed::Set:
                return static_cast<int>(i);
            case Consumed::Failed:
                return WaitFailed;
            case Consumed::Nothing:
                break;
            }
        }
        // Every readable event was consumed by another waiter first: wait again.
    }
}

} // namespace platform
