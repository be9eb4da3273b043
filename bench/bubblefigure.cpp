/*
 * Times platform::sendCopyData() to an endpoint in another process against a bare AF_UNIX exchange
 * of the same bytes. bubbleFigure() starts two listener children, which are this same program
 * entered through copyDataListenerMain(), and waits for each to announce itself. exchange() then
 * alternates the two ways of sending and keeps a time for each. Closing a child's standard input
 * ends it, and it prints what it took. The figure gives rows only when both counts match what was
 * sent, so sending has to be over before finish() is called.
 */
#include "benchfigures.h"
#include "childprocess.h"
#include "measure.h"
#include "pipe.h"
#include "scopedipcscope.h"
#include "wakewriter.h"

#include "platform/copydata.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QFile>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QVariantHash>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The pair the bench's endpoint listens on; the figure runs in a scope of its own, so no
// other endpoint of the pair is reached.
const char className[] = "kpivra-bench";
const char windowName[] = "bubble";
// The tag a bubble goes with.
constexpr quint32 bubbleTag = 3;
// Four 32-bit words: header() writes them and listenBare() reads this many bytes before the data.
constexpr int headerSize = 16;

// What both listeners print once they accept, and then at the end "MESSAGES BYTES".
const char readyLine[] = "ready\n";

// The cast comes before the division, so fractions survive: 1500 ns gives 1.5, not 1.
double microsecondsSince(std::int64_t start)
{
    return double(monotonicNs() - start) / 1000;
}

// A listener child: the bench itself run with copyDataListenerCommand. It runs until its
// standard input closes, which also happens when the bench dies.
class Listener
{
public:
    explicit Listener(const std::vector<std::string> &arguments)
        : m_child(withProgram(arguments), {m_input.readEnd(), m_output.writeEnd(), -1})
    {
        // Only the child keeps these ends: closing ours ends it, its exit reads as end of file.
        m_input.closeReadEnd();
        m_output.closeWriteEnd();
    }

    // Blocks until the child has announced itself or its output has ended. *error must come in
    // empty, because the result is read from it.
    bool waitUntilReady(std::string *error)
    {
        // The array counts the terminating NUL, which the child does not send: 7 - 1 = 6 bytes.
        // Asking for more would block, as the child prints nothing further until its end.
        char line[sizeof readyLine - 1];
        if (!m_child.isStarted())
            *error = m_child.error();
        else if (!readFully(m_output.readEnd(), line, sizeof line)
                 || std::memcmp(line, readyLine, sizeof line) != 0)
            *error = "a listener did not start";
        return error->empty();
    }

    // Ends the child; what it took, or false with the reason.
    bool finish(long *messages, long long *bytes, std::string *error)
    {
        // This has to come before the read: the child reports only once its input has closed, so
        // reading first would wait for ever.
        m_input.closeWriteEnd();
        const std::string report = readToEnd(m_output.readEnd());
        // A report counts only with exit status 0 and both numbers present; a child that was
        // killed gives -1 here.
        if (m_child.wait() != 0 || std::sscanf(report.c_str(), "%ld %lld", messages, bytes) != 2) {
            *error = "a listener failed";
            return false;
        }
        return true;
    }

private:
    static std::vector<std::string> withProgram(const std::vector<std::string> &arguments)
    {
        // The child sees the command as argv[1] and the listener's kind as argv[2], which is where
        // copyDataListenerMain() looks.
        std::vector<std::string> command{"/proc/self/exe", copyDataListenerCommand};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return command;
    }

    // The pipes are declared before the child because its construction uses their ends.
    // Destruction runs the other way, so a child still running is killed and reaped before the
    // pipes go.
    Pipe m_input;
    Pipe m_output;
    ChildProcess m_child;
};

bool socketAddress(const std::string &path, sockaddr_un *address)
{
    *address = {};
    address->sun_family = AF_UNIX;
    // The test is >= to leave room for the terminating NUL: with Linux's 108-byte sun_path, 107
    // characters fit and 108 are refused. A longer path is not cut short, as that would name
    // another socket.
    if (path.size() >= sizeof address->sun_path)
        return false;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The copy-data header, so that the bare listener gets the very bytes the endpoint gets.
QByteArray header(quint32 length)
{
    QByteArray bytes(headerSize, '\0');
    QDataStream stream(&bytes, QIODevice::WriteOnly); // big-endian, as on the wire
    // The length goes last, at offsets 12 to 15, where listenBare() picks it up.
    stream << quint32(0x4B504344) << quint32(1) << bubbleTag << length;
    return bytes;
}

// The peer: one message to the bare listener the simplest way, a connection of its own.
bool sendBare(const sockaddr_un &address, const QByteArray &head, const QByteArray &data)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    char ack = 0;
    // Each step runs only if the one before it succeeded. Waiting for the ack makes the time cover
    // the listener's reading of the whole message, not just handing it to the kernel.
    const bool done = fd >= 0
                      && connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0
                      && writeFully(fd, head.constData(), std::size_t(head.size()))
                      && writeFully(fd, data.constData(), std::size_t(data.size()))
                      && readFully(fd, &ack, 1) && ack == 1;
    if (fd >= 0)
        close(fd);
    return done;
}

// Entry i of both vectors comes from the same round. The warm-up rounds are in here too, until
// withoutWarmup() is applied.
struct Exchanges
{
    std::vector<double> copyData; // us per sendCopyData()
    std::vector<double> bare;     // us per bare exchange
};

// `rounds` sends of `data` each way, alternating, so that both see the same machine.
bool exchange(const QByteArray &data, int rounds, const sockaddr_un &bareAddress,
              Exchanges *samples, std::string *error)
{
    const QString classText = QLatin1String(className);
    const QString windowText = QLatin1String(windowName);
    // Built once, outside the timed part, so the bare exchange is not charged for making its
    // header.
    const QByteArray head = header(quint32(data.size()));
    for (int round = 0; round < rounds; ++round) {
        std::int64_t start = monotonicNs();
        const int taken = platform::sendCopyData(classText, windowText, bubbleTag, data);
        // The time is taken before the result is checked. A failed send leaves its sample behind,
        // but the whole figure is then given up.
        samples->copyData.push_back(microsecondsSince(start));
        if (taken != 1) {
            *error = format("sendCopyData reached %d endpoints, not 1", taken);
            return false;
        }
        start = monotonicNs();
        // The timed part includes making, connecting and closing the socket, since sendBare() uses
        // a new connection for each message.
        const bool sent = sendBare(bareAddress, head, data);
        samples->bare.push_back(microsecondsSince(start));
        if (!sent) {
            *error = "the bare exchange failed";
            return false;
        }
    }
    return true;
}

// A bubble as a page sends it: a QVariantHash of a few short texts in a QVariant.
QByteArray bubblePayload()
{
    QVariantHash bubble;
    bubble.insert(QStringLiteral("title"), QStringLiteral("Updates ready"));
    bubble.insert(QStringLiteral("text"), QStringLiteral("Three applications can be updated."));
    bubble.insert(QStringLiteral("icon"), QStringLiteral("update"));
    bubble.insert(QStringLiteral("action"), QStringLiteral("open-updates"));
    bubble.insert(QStringLiteral("id"), QStringLiteral("bubble-1"));
    QByteArray payload;
    QDataStream stream(&payload, QIODevice::WriteOnly);
    // Streaming the QVariant, not the hash alone, puts the type in front of the entries.
    stream << QVariant(bubble);
    return payload;
}

// Call this only once the listener can be reached, as the bench starts sending after it. It writes
// straight to the descriptor, so the line cannot linger in a stdio buffer while the bench waits
// for it.
void announceReady()
{
    writeFully(STDOUT_FILENO, readyLine, sizeof readyLine - 1);
}

int reportTaken(long messages, long long bytes)
{
    std::printf("%ld %lld\n", messages, bytes);
    // The flush shows whether the report got out; if not, the non-zero result makes finish() fail.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// The endpoint the figure measures, with its own event loop taking the messages.
int listenOnEndpoint(int argc, char **argv)
{
    // The application object has to exist before the endpoint and the notifier, which depend on
    // its event loop.
    QCoreApplication app(argc, argv);
    platform::CopyDataEndpoint endpoint{QLatin1String(className), QLatin1String(windowName)};
    if (!endpoint.isListening())
        return 1;
    long messages = 0;
    long long bytes = 0;
    QObject::connect(&endpoint, &platform::CopyDataEndpoint::received,
                     [&](quint32, const QByteArray &data) {
                         ++messages;
                         bytes += data.size();
                     });
    // The bench never writes to it: readable means closed.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    announceReady();
    app.exec();
    // Every acknowledged message was queued before its acknowledgement: count them all.
    QCoreApplication::sendPostedEvents();
    return reportTaken(messages, bytes);
}

// The peer's listener: a socket served on one thread, a blocking exchange per connection.
int listenBare(const char *path)
{
    sockaddr_un address;
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A failure returns before the ready line is written, so the bench's read meets end of file
    // and waitUntilReady() reports it.
    if (listener < 0 || !socketAddress(path, &address)
        || bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || listen(listener, SOMAXCONN) != 0) {
        std::perror("kpivra-bench: bare listener");
        return 1;
    }
    announceReady();
    long messages = 0;
    long long bytes = 0;
    std::vector<char> buffer;
    pollfd polled[] = {{STDIN_FILENO, POLLIN, 0}, {listener, POLLIN, 0}};
    for (;;) {
        if (poll(polled, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        // Any event counts, not just POLLIN: a pipe whose writing end has closed reports POLLHUP.
        // The bench closes it only after its last exchange, so no connection is left waiting.
        if (polled[0].revents != 0)
            break;
        const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        unsigned char head[headerSize];
        if (readFully(connection, head, sizeof head)) {
            // Big-endian, as header() wrote it: 1 MiB arrives as 0, 16, 0, 0, and 16 << 16 is
            // 1048576. The casts come before the shifts so that a high first byte does not
            // overflow an int.
            const std::size_t length = std::size_t(head[12]) << 24 | std::size_t(head[13]) << 16
                                       | std::size_t(head[14]) << 8 | head[15];
            // The buffer is kept between connections, so messages of the same size do not allocate
            // again.
            buffer.resize(length);
            const char ack = 1;
            // A message is counted only when it was read whole and its ack was written, so the
            // totals can be held against the sender's completed rounds.
            if (readFully(connection, buffer.data(), length) && writeFully(connection, &ack, 1)) {
                ++messages;
                bytes += static_cast<long long>(length);
            }
        }
        close(connection);
    }
    return reportTaken(messages, bytes);
}

// One payload to measure; rounds includes the warm-up ones.
struct Size
{
    const char *name;
    QByteArray data;
    int rounds;
};

} // namespace

std::vector<Row> bubbleFigure(const BenchOptions &options)
{
    const char figure[] = "copy-data bubble";
    // The process id keeps benches running at the same time apart. The scope and the directory
    // below are declared before the listeners, so they outlast both children on every return.
    const ScopedIpcScope scope("bench-bubble-" + QByteArray::number(getpid()));
    const QTemporaryDir scratch;
    const std::string barePath = QFile::encodeName(scratch.filePath(QStringLiteral("bare"))).toStdString();
    sockaddr_un bareAddress;
    if (!scratch.isValid() || !socketAddress(barePath, &bareAddress))
        return {failedRow(figure, "no room for the bare listener's socket")};

    // Both children are started before either is waited for, so they start up side by side.
    Listener endpoint({"endpoint"});
    Listener bare({"bare", barePath});
    std::string error;
    if (!endpoint.waitUntilReady(&error) || !bare.waitUntilReady(&error))
        return {failedRow(figure, error)};

    const Size sizes[] = {
        {"bubble", bubblePayload(), warmupRounds + (options.quick ? 200 : 2000)},
        {"1 MiB", QByteArray(1024 * 1024, 'b'), warmupRounds + (options.quick ? 50 : 500)},
    };
    std::vector<Exchanges> results(std::size(sizes));
    // The totals include the warm-up rounds, because the listeners count those too.
    long long sentBytes = 0;
    long sentMessages = 0;
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        if (!exchange(sizes[i].data, sizes[i].rounds, bareAddress, &results[i], &error))
            return {failedRow(figure, error)};
        sentMessages += sizes[i].rounds;
        // Widened before multiplying: 2048 rounds of 1 MiB would already pass the largest 32-bit
        // int.
        sentBytes += static_cast<long long>(sizes[i].rounds) * sizes[i].data.size();
    }
    long endpointMessages = 0, bareMessages = 0;
    long long endpointBytes = 0, bareBytes = 0;
    if (!endpoint.finish(&endpointMessages, &endpointBytes, &error)
        || !bare.finish(&bareMessages, &bareBytes, &error))
        return {failedRow(figure, error)};
    // A message lost, doubled or cut short shows up here, and no times are reported then.
    if (endpointMessages != sentMessages || endpointBytes != sentBytes || bareMessages != sentMessages
        || bareBytes != sentBytes)
        return {failedRow(figure, format("the listeners took %ld and %ld of %ld messages",
                                         endpointMessages, bareMessages, sentMessages))};

    std::printf("copy-data, sendCopyData() to one endpoint in another process (until its\n"
                "acknowledgement) vs a bare AF_UNIX exchange (connect, header + bytes, 1-byte\n"
                "ack, one listener thread), alternating, tag %u\n", unsigned(bubbleTag));
    std::vector<Row> rows;
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        const Summary copyData = withoutWarmup(results[i].copyData);
        const Summary peer = withoutWarmup(results[i].bare);
        const std::string label = format("%s (%d bytes)", sizes[i].name, sizes[i].data.size());
        printLatency((label + ", sendCopyData").c_str(), copyData, "sends");
        printLatency((label + ", peer: bare socket").c_str(), peer, "sends");
        // The first value is sendCopyData()'s and the reference the bare socket's, both in
        // microseconds. Names come out like "copy-data bubble p50", two for each size.
        const auto row = [&](const char *statistic, double value, double reference) {
            return measuredRow(format("copy-data %s %s", sizes[i].name, statistic), value, reference, "us",
                               "bare socket")
                .noWorseThanBefore()
                .fair("both send the same bytes to a listener thread in another process over AF_UNIX and wait "
                      "for its one-byte acknowledgement; only sendCopyData also frames them and finds its peer");
        };
        rows.push_back(row("p50", copyData.median, peer.median));
        rows.push_back(row("p99", copyData.p99, peer.p99));
    }
    std::printf("\n");
    return rows;
}

// argv[1] is the command that led here, so the kind is argv[2]: "endpoint" makes argc 3, and
// "bare" with its socket path makes it 4. Anything else prints the usage and returns 2, apart from
// the 1 of a listener that failed.
int copyDataListenerMain(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[2], "endpoint") == 0)
        return listenOnEndpoint(argc, argv);
    if (argc == 4 && std::strcmp(argv[2], "bare") == 0)
        return listenBare(argv[3]);
    std::fprintf(stderr, "usage: %s %s endpoint | bare SOCKET_PATH\n", argv[0], copyDataListenerCommand);
    return 2;
}
