#include "processsignalwatcher.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Only the write end is touched from the handler, and only with write(2).
int signalWriteFd = -1;

void onSignal(int signalNumber)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    if (::write(signalWriteFd, &byte, 1) < 0) {
        // Nothing can be done inside a signal handler; the pipe is only full when many
        // signals are already pending.
    }
    errno = savedErrno;
}

} // namespace

ProcessSignalWatcher::ProcessSignalWatcher(std::initializer_list<int> signalNumbers,
                                           QObject *parent)
    : QObject(parent)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return;
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    m_readFd = fds[0];
    signalWriteFd = fds[1];

    m_notifier = new QSocketNotifier(m_readFd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ProcessSignalWatcher::readSignal);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : signalNumbers) {
        struct sigaction previous = {};
        if (::sigaction(signalNumber, &action, &previous) == 0)
            m_previousActions.emplace_back(signalNumber, previous);
    }
}

ProcessSignalWatcher::~ProcessSignalWatcher()
{
    if (m_readFd < 0)
        return;
    for (const auto &[signalNumber, previous] : m_previousActions)
        ::sigaction(signalNumber, &previous, nullptr);
    ::close(signalWriteFd);
    signalWriteFd = -1;
    ::close(m_readFd);
}

void ProcessSignalWatcher::readSignal()
{
    unsigned char byte = 0;
    if (::read(m_readFd, &byte, 1) == 1)
        emit signalReceived(byte);
}
