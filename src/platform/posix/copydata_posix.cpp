#include "platform/copydata.h"

#include "platform/copydata_p.h"
#include "copydataframe.h"
#include "platform/ipcnamespace.h"
#include "posixsupport.h"

#include <QCryptographicHash>
#include <QFile>
#include <QtEndian>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

using posix::retryOnEintr;
using Clock = std::chrono::steady_clock;

// The wire format is in copydataframe.h.
using copydataframe::headerSize;
using copydataframe::maxLength;

constexpr quint32 magic = 0x4B504344; // "KPCD"
constexpr quint32 version = 1;
constexpr char ackByte = 1;
constexpr std::chrono::milliseconds exchangeTimeout(copydatalimits::exchangeTimeoutMs);

constexpr int digestLength = 32; // hex digits of the pair's digest
// 32 + 1 + 16 + 1 + 8 = 58. isEntryOf() compares against this length, so the layout of m_name and
// this number must change together.
constexpr int entryNameLength = 58; // digest '-' 16 hex digits '-' 8 hex digits

// Move-only owner of a descriptor, with -1 for none. Moving leaves the source at -1, so a
// descriptor is closed once.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd = -1)
        : m_fd(fd)
    {
    }
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    FileDescriptor(FileDescriptor &&other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    FileDescriptor &operator=(FileDescriptor &&other) noexcept
    {
        // The source is emptied before reset() closes the old descriptor, so even a move onto
        // itself keeps the descriptor open.
        reset(std::exchange(other.m_fd, -1));
        return *this;
    }

    int get() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// No outside text reaches a path: the pair becomes the first 128 bits of a SHA-256.
QByteArray pairDigest(const QString &className, const QString &windowName)
{
    // The zero byte separates the two names, so that ("ab", "c") and ("a", "bc") give different
    // digests.
    const QByteArray identity = className.toUtf8() + '\0' + windowName.toUtf8();
    // 16 bytes of the hash become 32 hex digits.
    return QCryptographicHash::hash(identity, QCryptographicHash::Sha256)
        .left(digestLength / 2)
        .toHex();
}

QByteArray hexNumber(quint64 value, int digits)
{
    // Zero padding keeps the names equally long and makes text order equal numeric order: 255 with
    // 8 digits gives "000000ff".
    return QByteArray::number(value, 16).rightJustified(digits, '0');
}

// Nanoseconds of CLOCK_MONOTONIC (one clock for all processes, never set back), strictly
// increasing within this process, so that entry names sort in creation order.
quint64 creationStamp()
{
    static std::atomic<quint64> last{0};
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    quint64 stamp = quint64(now.tv_sec) * 1000000000u + quint64(now.tv_nsec);
    quint64 previous = last.load();
    // If two threads both read 500 while last is 400, one stores 500; the other's exchange fails,
    // reloads previous as 500 and stores 501.
    do {
        stamp = std::max(stamp, previous + 1);
    } while (!last.compare_exchange_weak(previous, stamp));
    return stamp;
}

bool isEntryOf(const char *name, const QByteArray &digest)
{
    // The length is tested first, so the later index lies inside the name. It also keeps out
    // hidden names, which are one character longer because of their leading dot.
    return std::strlen(name) == entryNameLength
           && std::strncmp(name, digest.constData(), digestLength) == 0
           && name[digestLength] == '-';
}

// The endpoint directory <ipc directory>/copydata, opened and checked through its descriptor
// so that the check and the use see the same directory. Invalid with an empty error when it
// does not exist and `create` is false.
FileDescriptor openEndpointDirectory(bool create, QString *error)
{
    const QString ipcDir = ipcDirectory(error);
    if (ipcDir.isEmpty())
        return FileDescriptor();
    const QByteArray path = QFile::encodeName(ipcDir) + "/copydata";
    if (create && mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        *error = posix::systemError("cannot create", path, errno);
        return FileDescriptor();
    }
    FileDescriptor dir(retryOnEintr([&] {
        return open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }));
    if (!dir.isValid()) {
        if (errno != ENOENT || create)
            *error = posix::systemError("cannot open", path, errno);
        return FileDescriptor();
    }
    IpcFailure failure;
    if (!posix::checkOpenObject(dir.get(), path, S_IFDIR, "directory", true, &failure)) {
        *error = failure.errorString;
        return FileDescriptor();
    }
    return dir;
}

// Sockets are bound and reached through /proc/self/fd, so the length of the directory's path
// never runs into the size of sun_path.
sockaddr_un procAddress(int fd, const QByteArray &name = QByteArray())
{
    // Zero-initialised, so the path copied below without its terminator still ends in a zero byte.
    // Without a name the address means the object behind fd itself; with one, an entry in the
    // directory behind fd.
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    QByteArray path = "/proc/self/fd/" + QByteArray::number(fd);
    if (!name.isEmpty())
        path += '/' + name;
    Q_ASSERT(size_t(path.size()) < sizeof address.sun_path);
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    return address;
}

int remainingMs(Clock::time_point deadline)
{
    // Rounded up, so that 0.4 ms left gives 1 and poll() does not spin with a zero timeout just
    // before the deadline. A deadline that has passed gives 0, never a negative value, which
    // poll() would take as no limit.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return int(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

// Waits for `events` on fd until the deadline; false on timeout or error.
bool waitFor(int fd, short events, Clock::time_point deadline)
{
    pollfd entry{fd, events, 0};
    // The remaining time is computed inside the lambda, so a retry after a signal waits only for
    // what is left.
    const int ready = retryOnEintr([&] { return poll(&entry, 1, remainingMs(deadline)); });
    // Also true when poll() reports a hang-up or an error; the send or receive that follows then
    // fails.
    return ready > 0;
}

// Sends the whole buffer, waiting only when the socket is full. A size of zero succeeds at once,
// so an empty message consists of the header alone.
bool writeAll(int fd, const char *bytes, qint64 size, Clock::time_point deadline)
{
    while (size > 0) {
        // MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE that could end the
        // process. MSG_DONTWAIT keeps a blocking socket from waiting past the deadline.
        const ssize_t n = retryOnEintr(
            [&] { return send(fd, bytes, size_t(size), MSG_NOSIGNAL | MSG_DONTWAIT); });
        if (n > 0) {
            bytes += n;
            size -= n;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, POLLOUT, deadline))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

// Stale means that the connection was refused, and makes sendCopyData() remove the entry; Failed
// leaves the entry alone.
enum class Delivery { Taken, Stale, Failed };

Delivery deliver(int dirFd, const char *name, const QByteArray &header, const QByteArray &data)
{
    const QByteArray printable = QByteArray("copydata/") + name;
    // The entry itself, not what it might point to: O_PATH | O_NOFOLLOW opens a symbolic link
    // as a link, which the check below then refuses.
    const FileDescriptor entry(
        retryOnEintr([&] { return openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
    if (!entry.isValid()) {
        if (errno != ENOENT) // else it is gone since the listing: that endpoint has just closed
            qWarning("copy-data: %s",
                     qPrintable(posix::systemError("cannot open", printable, errno)));
        return Delivery::Failed;
    }
    IpcFailure failure;
    if (!posix::checkOpenObject(entry.get(), printable, S_IFSOCK, "socket", true, &failure)) {
        qWarning("copy-data: %s", qPrintable(failure.errorString));
        return Delivery::Failed;
    }

    const Clock::time_point deadline = Clock::now() + exchangeTimeout;
    const FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.isValid())
        return Delivery::Failed;
    // A blocking connect waits while the listener's backlog is full; SO_SNDTIMEO bounds it.
    const int connectMs = remainingMs(deadline);
    const timeval connectTimeout{connectMs / 1000, (connectMs % 1000) * 1000L};
    setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &connectTimeout, sizeof connectTimeout);
    const sockaddr_un address = procAddress(entry.get());
    if (connect(socket.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        if (errno == ECONNREFUSED)
            return Delivery::Stale;
        qWarning("copy-data: %s",
                 qPrintable(posix::systemError("cannot connect to", printable, errno)));
        return Delivery::Failed;
    }

    char ack = 0;
    const auto readAck = [&] { return recv(socket.get(), &ack, 1, MSG_DONTWAIT); };
    const bool taken = writeAll(socket.get(), header.constData(), header.size(), deadline)
                       && writeAll(socket.get(), data.constData(), data.size(), deadline)
                       && waitFor(socket.get(), POLLIN, deadline) && retryOnEintr(readAck) == 1
                       && ack == ackByte;
    if (!taken)
        qWarning("copy-data: %s did not take the message (no acknowledgement in time)",
                 printable.constData());
    return taken ? Delivery::Taken : Delivery::Failed;
}

// One message being read by the listener.
struct Incoming
{
    FileDescriptor fd;
    Clock::time_point deadline;
    QByteArray header;
    QByteArray data;
    qint64 received = 0; // bytes of `data`
    quint32 tag = 0;
    bool headerDone = false;
};

// More keeps the connection for the next poll, Complete has the message posted and acknowledged,
// and Drop closes the connection without an answer.
enum class Progress { More, Complete, Drop };

// Reads what has arrived without blocking and keeps its position in the message, so the next call
// continues there. Header and data can both be finished in a single call.
Progress readSome(Incoming &message)
{
    for (;;) {
        char *target;
        qint64 wanted;
        // The counter applies to the part being read: it runs through the header first and starts
        // again at zero for the data.
        if (!message.headerDone) {
            target = message.header.data() + message.received;
            wanted = headerSize - message.received;
        } else {
            target = message.data.data() + message.received;
            wanted = message.data.size() - message.received;
        }
        // Tested before reading, so a message of length 0 is complete straight after its header,
        // without a recv() of zero bytes that would look like a closed connection.
        if (wanted == 0) {
            if (message.headerDone)
                return Progress::Complete;
            const std::optional<copydataframe::Header> header =
                copydataframe::decodeHeader(message.header);
            if (!header) {
                qWarning("copy-data: dropping a message with an invalid header");
                return Progress::Drop;
            }
            message.tag = header->tag;
            // The length comes from the sender, but decodeHeader() has refused one above
            // maxLength, which bounds this allocation.
            message.data.resize(int(header->length));
            message.received = 0;
            message.headerDone = true;
            continue;
        }
        const ssize_t n = retryOnEintr(
            [&] { return recv(message.fd.get(), target, size_t(wanted), MSG_DONTWAIT); });
        if (n > 0)
            message.received += n;
        else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return Progress::More;
        else
            return Progress::Drop; // the sender went away before the end
    }
}

} // namespace

namespace copydataframe {

// Four big-endian 32-bit fields at offsets 0, 4, 8 and 12. Tag 7 with length 5 ends in the bytes
// 00 00 00 07 00 00 00 05. decodeHeader() must mirror this layout.
QByteArray encodeHeader(quint32 tag, quint32 length)
{
    QByteArray header(headerSize, '\0');
    uchar *h = reinterpret_cast<uchar *>(header.data());
    qToBigEndian(magic, h);
    qToBigEndian(version, h + 4);
    qToBigEndian(tag, h + 8);
    qToBigEndian(length, h + 12);
    return header;
}

std::optional<Header> decodeHeader(const QByteArray &header)
{
    // The size is checked before the fields are read, as the reads below go through a raw pointer.
    if (header.size() != headerSize)
        return std::nullopt;
    const uchar *h = reinterpret_cast<const uchar *>(header.constData());
    const quint32 length = qFromBigEndian<quint32>(h + 12);
    if (qFromBigEndian<quint32>(h) != magic || qFromBigEndian<quint32>(h + 4) != version
        || length > maxLength)
        return std::nullopt;
    return Header{qFromBigEndian<quint32>(h + 8), length};
}

} // namespace copydataframe

namespace {

// A listening socket in the endpoint directory, served by a thread of its own.
class SocketListener : public CopyDataEndpoint::Listener
{
public:
    using Listener::Listener;
    ~SocketListener() override;

    bool setUp(const QString &className, const QString &windowName, QString *error);
    void start() { m_thread = std::thread([this] { run(); }); }

private:
    void run();
    void acceptConnections(std::vector<Incoming> &incoming);

    // Kept open for the listener's lifetime, because the destructor removes the entry relative to
    // it.
    FileDescriptor m_dir;
    FileDescriptor m_socket;
    // The destructor writes to one end of this pipe to get the thread out of poll(), which may be
    // waiting without limit.
    FileDescriptor m_wakeRead;
    FileDescriptor m_wakeWrite;
    QByteArray m_name;
    std::thread m_thread;
};

bool SocketListener::setUp(const QString &className, const QString &windowName, QString *error)
{
    m_dir = openEndpointDirectory(true, error);
    if (!m_dir.isValid())
        return false;
    m_name = pairDigest(className, windowName) + '-' + hexNumber(creationStamp(), 16) + '-'
             + hexNumber(quint64(getpid()), 8);
    // Bound and made owner-only under a hidden name first, then renamed: a sender never sees
    // the entry before it accepts connections (and would take it for a dead one).
    const QByteArray hiddenName = '.' + m_name;
    const QByteArray printable = "copydata/" + m_name;
    m_socket.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!m_socket.isValid()) {
        *error = posix::systemError("cannot create a socket for", printable, errno);
        return false;
    }
    const sockaddr_un address = procAddress(m_dir.get(), hiddenName);
    if (bind(m_socket.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        *error = posix::systemError("cannot bind", printable, errno);
        return false;
    }
    const bool ready = fchmodat(m_dir.get(), hiddenName.constData(), 0600, 0) == 0
                       && ::listen(m_socket.get(), SOMAXCONN) == 0
                       && renameat(m_dir.get(), hiddenName.constData(), m_dir.get(),
                                   m_name.constData())
                              == 0;
    if (!ready) {
        *error = posix::systemError("cannot set up", printable, errno);
        unlinkat(m_dir.get(), hiddenName.constData(), 0);
        return false;
    }
    int wake[2];
    if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        *error = posix::systemError("cannot create", "a pipe", errno);
        unlinkat(m_dir.get(), m_name.constData(), 0);
        return false;
    }
    m_wakeRead.reset(wake[0]);
    m_wakeWrite.reset(wake[1]);
    return true;
}

SocketListener::~SocketListener()
{
    if (!m_thread.joinable())
        return;
    // Unlinked first, so that no new sender finds the endpoint while it shuts down; senders
    // already queued see their connection reset when the socket closes.
    unlinkat(m_dir.get(), m_name.constData(), 0);
    const char wake = 0;
    retryOnEintr([&] { return write(m_wakeWrite.get(), &wake, 1); });
    m_thread.join();
}

void SocketListener::acceptConnections(std::vector<Incoming> &incoming)
{
    for (;;) {
        FileDescriptor connection(retryOnEintr([&] {
            return accept4(m_socket.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        }));
        if (!connection.isValid())
            return;
        ucred peer {};
        socklen_t size = sizeof peer;
        if (getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0
            || peer.uid != geteuid()) {
            qWarning("copy-data: dropping a connection from uid %u", unsigned(peer.uid));
            continue;
        }
        Incoming message;
        message.fd = std::move(connection);
        message.deadline = Clock::now() + exchangeTimeout;
        message.header.resize(headerSize);
        incoming.push_back(std::move(message));
    }
}

void SocketListener::run()
{
    std::vector<Incoming> incoming;
    std::vector<pollfd> polled;
    for (;;) {
        polled.assign({{m_wakeRead.get(), POLLIN, 0}, {m_socket.get(), POLLIN, 0}});
        Clock::time_point nextDeadline = Clock::time_point::max();
        for (const Incoming &message : incoming) {
            polled.push_back({message.fd.get(), POLLIN, 0});
            nextDeadline = std::min(nextDeadline, message.deadline);
        }
        const int timeout = incoming.empty() ? -1 : remainingMs(nextDeadline);
        if (retryOnEintr([&] { return poll(polled.data(), polled.size(), timeout); }) < 0) {
            qWarning("copy-data: %s stops listening: %s", m_name.constData(), std::strerror(errno));
            return;
        }
        if (polled[0].revents != 0)
            return;

        const Clock::time_point now = Clock::now();
        std::vector<Incoming> pending;
        for (size_t i = 0; i < incoming.size(); ++i) {
            Incoming &message = incoming[i];
            const Progress progress = polled[i + 2].revents != 0 ? readSome(message)
                                                                 : Progress::More;
            if (progress == Progress::Complete) {
                post(message.tag, message.data);
                ::send(message.fd.get(), &ackByte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            } else if (progress == Progress::More && now < message.deadline) {
                pending.push_back(std::move(message));
            }
        }
        incoming = std::move(pending);
        if (polled[1].revents != 0)
            acceptConnections(incoming);
    }
}

} // namespace

std::unique_ptr<CopyDataEndpoint::Listener> copydatabackend::listen(CopyDataEndpoint *endpoint,
                                                                  const QString &className,
                                                                  const QString &windowName,
                                                                  QString *error)
{
    auto listener = std::make_unique<SocketListener>(endpoint);
    if (!listener->setUp(className, windowName, error))
        return nullptr;
    listener->start();
    return listener;
}

int copydatabackend::sendToEach(const QString &className, const QString &windowName, quint32 tag,
                                const QByteArray &data)
{
    QString error;
    const FileDescriptor dir = openEndpointDirectory(false, &error);
    if (!dir.isValid()) {
        if (!error.isEmpty())
            qWarning("copy-data: %s", qPrintable(error));
        return 0;
    }

    const QByteArray digest = pairDigest(className, windowName);
    std::vector<QByteArray> names;
    if (DIR *listing = fdopendir(dup(dir.get()))) {
        while (const dirent *entry = readdir(listing)) {
            if (isEntryOf(entry->d_name, digest))
                names.emplace_back(entry->d_name);
        }
        closedir(listing);
    }
    std::sort(names.begin(), names.end());

    const QByteArray header = copydataframe::encodeHeader(tag, quint32(data.size()));
    int taken = 0;
    for (const QByteArray &name : names) {
        switch (deliver(dir.get(), name.constData(), header, data)) {
        case Delivery::Taken:
            ++taken;
            break;
        case Delivery::Stale:
            // Nothing listens on it any more, and it passed the ownership check: its process
            // died without removing it. Names are never reused, so this removes only it.
            unlinkat(dir.get(), name.constData(), 0);
            break;
        case Delivery::Failed:
            break;
        }
    }
    return taken;
}

} // namespace platform
