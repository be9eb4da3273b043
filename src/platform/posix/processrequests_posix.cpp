/*
 * Turns SIGTERM, SIGINT, SIGUSR1 and SIGUSR2 into a Qt signal emitted outside the signal handler.
 * The handler writes the signal's number as one byte to a socket pair; a notifier on the other end
 * wakes the event loop, which reads the byte and emits the matching request. The write end is a
 * file-wide variable, as a handler is passed no object, so the process has room for one watcher.
 */
#include "platform/processrequests.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace platform {

namespace {

// Only the write end is touched from the handler, and only with write(2).
int signalWriteFd = -1;

void onSignal(int signalNumber)
{
    // write() may change errno while the interrupted code is about to read its own.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    if (::write(signalWriteFd, &byte, 1) < 0) {
        // Nothing can be done inside a signal handler; the pipe is only full when many
        // signals are already pending.
    }
    errno = savedErrno;
}

ProcessRequest requestOf(int signalNumber)
{
    switch (signalNumber) {
    case SIGUSR1:
        return ProcessRequest::LoadGrowthLibrary;
    case SIGUSR2:
        return ProcessRequest::ToggleForeground;
    default:
        return ProcessRequest::Stop;
    }
}

QString signalName(int signalNumber)
{
    switch (signalNumber) {
    case SIGUSR1:
        return QStringLiteral("SIGUSR1");
    case SIGUSR2:
        return QStringLiteral("SIGUSR2");
    default:
        // SIGTERM, 15 on Linux, gives "signal 15" here and Stop in requestOf().
        return QStringLiteral("signal ") + QString::number(signalNumber);
    }
}

} // namespace

// Signals reach the event loop through a self-pipe.
struct ProcessRequestWatcher::Backend
{
    int readFd = -1;
    std::vector<std::pair<int, struct sigaction>> previousActions;
};

ProcessRequestWatcher::ProcessRequestWatcher(QObject *parent)
    : QObject(parent)
{
    int fds[2];
    // On failure m_backend stays null and no handler is installed, so the signals keep their
    // earlier actions.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return;
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    m_backend = new Backend;
    m_backend->readFd = fds[0];
    // Set before the handlers are installed, so that the first signal finds a valid descriptor.
    signalWriteFd = fds[1];

    auto *notifier = new QSocketNotifier(m_backend->readFd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        // Takes one byte per activation; the notifier fires again while more are waiting.
        if (::read(m_backend->readFd, &byte, 1) == 1)
            emit requested(requestOf(byte), signalName(byte));
    });

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2}) {
        struct sigaction previous = {};
        if (::sigaction(signalNumber, &action, &previous) == 0)
            m_backend->previousActions.emplace_back(signalNumber, previous);
    }
}

ProcessRequestWatcher::~ProcessRequestWatcher()
{
    if (!m_backend)
        return;
    // The old handlers return before the descriptors close, so that onSignal() is not left
    // installed without a write end.
    for (const auto &[signalNumber, previous] : m_backend->previousActions)
        ::sigaction(signalNumber, &previous, nullptr);
    ::close(signalWriteFd);
    signalWriteFd = -1;
    ::close(m_backend->readFd);
    delete m_backend;
}

} // namespace platform
