// Copy-data messages as a listening endpoint receives them: the input is everything a peer
// writes to the endpoint's socket before it stops writing. The endpoint takes (and
// acknowledges) exactly the messages whose header is valid and whose bytes all arrived.

#include "fuzzcheck.h"
#include "fuzzscope.h"
#include "platform/copydata.h"
#include "platform/ipcnamespace.h"
#include "platform/posix/copydataframe.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QtEndian>

#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using platform::copydataframe::Header;

const QString className = QStringLiteral("KpivraFuzzClass");
const QString windowName = QStringLiteral("fuzz-window");

struct Received
{
    int count = 0;
    quint32 tag = 0;
    QByteArray data;
};

struct Listener
{
    std::unique_ptr<platform::CopyDataEndpoint> endpoint;
    QByteArray entryPath; // the endpoint's socket
    Received received;
};

Listener &listener()
{
    static Listener instance;
    return instance;
}

// The endpoint's entry in the copy-data directory: the pair's digest starts its name.
QByteArray findEntry()
{
    const QByteArray identity = className.toUtf8() + '\0' + windowName.toUtf8();
    const QString prefix = QString::fromLatin1(
        QCryptographicHash::hash(identity, QCryptographicHash::Sha256).left(16).toHex());
    const QDir directory(platform::ipcDirectory() + QLatin1String("/copydata"));
    const QStringList entries = directory.entryList({prefix + QLatin1String("-*")}, QDir::System);
    FUZZ_CHECK(entries.size() == 1);
    return QFile::encodeName(directory.filePath(entries.first()));
}

// Sends `bytes` on a new connection, stops writing, and returns the listener's answer: the
// byte it sent back, or -1 when it closed the connection without one.
int exchange(const QByteArray &entryPath, const QByteArray &bytes)
{
    const int entry = open(entryPath.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    const int connection = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    FUZZ_CHECK(entry >= 0 && connection >= 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    qsnprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d", entry);
    FUZZ_CHECK(::connect(connection, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0);
    // The listener may drop the connection as soon as it has read a bad header.
    (void)::send(connection, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
    shutdown(connection, SHUT_WR);
    pollfd answer{connection, POLLIN, 0};
    char byte = 0;
    const int result = poll(&answer, 1, 10000) == 1 && recv(connection, &byte, 1, 0) == 1 ? byte : -1;
    ::close(connection);
    ::close(entry);
    return result;
}

void checkHeaderCoding(const QByteArray &input)
{
    const std::optional<Header> header =
        platform::copydataframe::decodeHeader(input.left(platform::copydataframe::headerSize));
    if (header) // an accepted header is the one the sender writes for its tag and length
        FUZZ_CHECK(platform::copydataframe::encodeHeader(header->tag, header->length)
                   == input.left(platform::copydataframe::headerSize));
    // Any tag and length of the input, encoded, decode to themselves when the length is allowed.
    if (input.size() >= 8) {
        const auto *bytes = reinterpret_cast<const uchar *>(input.constData());
        const quint32 tag = qFromBigEndian<quint32>(bytes);
        const quint32 length = qFromBigEndian<quint32>(bytes + 4);
        const std::optional<Header> decoded =
            platform::copydataframe::decodeHeader(platform::copydataframe::encodeHeader(tag, length));
        FUZZ_CHECK(decoded.has_value() == (length <= platform::copydataframe::maxLength));
        FUZZ_CHECK(!decoded || (decoded->tag == tag && decoded->length == length));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    silenceQtMessages();
    useOwnIpcScope();
    new QCoreApplication(*argc, *argv); // for the endpoint's queued signal; lives to the end
    Listener &state = listener();
    state.endpoint = std::make_unique<platform::CopyDataEndpoint>(className, windowName);
    FUZZ_CHECK(state.endpoint->isListening());
    QObject::connect(state.endpoint.get(), &platform::CopyDataEndpoint::received,
                     [](quint32 tag, const QByteArray &data) {
                         Received &received = listener().received;
                         ++received.count;
                         received.tag = tag;
                         received.data = data;
                     });
    state.entryPath = findEntry();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    checkHeaderCoding(input);

    const std::optional<Header> header =
        platform::copydataframe::decodeHeader(input.left(platform::copydataframe::headerSize));
    const bool complete =
        header && qint64(input.size()) >= platform::copydataframe::headerSize + qint64(header->length);

    Listener &state = listener();
    state.received = Received();
    const int answer = exchange(state.entryPath, input);
    // The listener queues the message before it acknowledges it.
    QCoreApplication::processEvents();
    FUZZ_CHECK(answer == (complete ? 1 : -1));
    FUZZ_CHECK(state.received.count == (complete ? 1 : 0));
    if (complete) {
        FUZZ_CHECK(state.received.tag == header->tag);
        FUZZ_CHECK(state.received.data == input.mid(platform::copydataframe::headerSize, int(header->length)));
    }
    return 0;
}
