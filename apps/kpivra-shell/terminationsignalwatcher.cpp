/*
 * Carries a signal from its handler to the event loop: the handler writes the signal number as one
 * byte into a socket pair, and a notifier on the other end has readSignal() emit it. The write
 * descriptor and the saved actions are process-wide, so the code relies on one live watcher at a
 * time.
 */
#include "terminationsignalwatcher.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int watchedSignals[] = {SIGTERM, SIGINT};

// Only the write end is touched from the handler, and only with write(2).
int signalWriteFd = -1;
struct sigaction previousActions[std::size(watchedSignals)];

void onTerminationSignal(int signalNumber)
{
    // The interrupted code may be about to read errno, which write() can overwrite.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    if (::write(signalWriteFd, &byte, 1) < 0) {
        // Nothing can be done inside a signal handler; the pipe is only full when a
        // termination is already pending.
    }
    errno = savedErrno;
}

} // namespace

TerminationSignalWatcher::TerminationSignalWatcher(QObject *parent)
    : QObject(parent)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return;
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    m_readFd = fds[0];
    // Set before the handlers are installed, so the first signal already finds an open descriptor.
    signalWriteFd = fds[1];

    m_notifier = new QSocketNotifier(m_readFd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignalWatcher::readSignal);

    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(watchedSignals); ++i)
        ::sigaction(watchedSignals[i], &action, &previousActions[i]);
}

TerminationSignalWatcher::~TerminationSignalWatcher()
{
    if (m_readFd < 0)
        return;
    // The old actions return before the descriptors close; otherwise a late signal would write to
    // a closed one.
    for (std::size_t i = 0; i < std::size(watchedSignals); ++i)
        ::sigaction(watchedSignals[i], &previousActions[i], nullptr);
    ::close(signalWriteFd);
    signalWriteFd = -1;
    ::close(m_readFd);
}

// Takes one byte per activation; if SIGINT follows SIGTERM, the remaining byte activates the
// notifier again.
void TerminationSignalWatcher::readSignal()
{
    unsigned char byte = 0;
    if (::read(m_readFd, &byte, 1) == 1)
        emit terminationRequested(byte);
}
