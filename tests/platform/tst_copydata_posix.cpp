/*
 * Tests copy-data endpoints as socket files, with messages from sendCopyData, a hand-written
 * client and a Python script. Each endpoint has an entry in one directory, named after a hash of
 * its class and window names, so a test can list it, change its mode or put a link beside it
 * before sending. A sender contacts the matching entries one after the other, in order of
 * creation, and counts those that acknowledge. The received signals are queued for the test's
 * thread, so the event loop has to run before they are checked.
 */
#include "platform/copydata.h"
#include "platform/ipcnamespace.h"
#include "peerprocess.h"
#include "testenvironment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QtEndian>

#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using platform::CopyDataEndpoint;
using platform::sendCopyData;

namespace {

const QString className = QStringLiteral("KpivraTestClass");
const QString windowName = QStringLiteral("test-window");

QString endpointDirectory()
{
    return platform::ipcDirectory() + QStringLiteral("/copydata");
}

// The entry-name prefix of a pair, computed as docs/ipc.md describes it.
QString pairPrefix(const QString &cls, const QString &window)
{
    // The zero byte keeps the boundary between the names: "ab" with "c" and "a" with "bc" hash
    // differently. Half of the 32-byte hash is kept, which makes 32 hex digits before the hyphen.
    const QByteArray identity = cls.toUtf8() + '\0' + window.toUtf8();
    return QString::fromLatin1(
               QCryptographicHash::hash(identity, QCryptographicHash::Sha256).left(16).toHex())
           + QLatin1Char('-');
}

QStringList entriesOf(const QString &cls, const QString &window)
{
    // QDir leaves out sockets unless QDir::System is given. Sorting by name lets tests compare
    // whole lists and count on the older entry coming first. A missing directory gives an empty
    // list.
    return QDir(endpointDirectory())
        .entryList({pairPrefix(cls, window) + QLatin1Char('*')},
                   QDir::AllEntries | QDir::System | QDir::Hidden, QDir::Name);
}

// Has to match what the peer prints for a message: tag 2 with "second" gives "2 6 " and 64 hex
// digits of SHA-256.
QByteArray peerLine(quint32 tag, const QByteArray &data)
{
    return QByteArray::number(tag) + ' ' + QByteArray::number(data.size()) + ' '
           + QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

std::unique_ptr<PeerProcess> startListeningPeer(const QString &cls = className,
                                                const QString &window = windowName)
{
    auto peer = std::make_unique<PeerProcess>(QStringLiteral(KPIVRA_COPYDATAPEER_PATH),
                                              QStringList{QStringLiteral("listen"), cls, window});
    // Until this line arrives the peer's entry may not exist yet, so a send or a directory listing
    // could miss it. Callers must check for null.
    if (peer->nextLine() != QLatin1String("listening"))
        return nullptr;
    return peer;
}

// A client that speaks the wire format by hand, as a program in another language would.
class RawClient
{
public:
    explicit RawClient(const QString &entryPath)
    {
        const QByteArray path = QFile::encodeName(entryPath);
        // An ordinary open() fails on a socket file. O_PATH only yields a handle that refers to
        // it, which is enough for the connect below.
        m_entry = open(path.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        m_socket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // sun_path has room for about a hundred bytes, which a long entry path could exceed. The
        // path through /proc is short, such as "/proc/self/fd/7", and leads to the very entry
        // opened above. This needs m_entry to be open until connect() has returned.
        qsnprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d", m_entry);
        // connect() is tried only when both descriptors are valid. The constructor reports no
        // error itself, so users must ask isConnected() first.
        m_connected = m_entry >= 0 && m_socket >= 0
                      && ::connect(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof address)
                             == 0;
    }
    ~RawClient()
    {
        ::close(m_socket);
        ::close(m_entry);
    }

    bool isConnected() const { return m_connected; }
    bool write(const QByteArray &bytes)
    {
        // If the listener has already closed the connection, MSG_NOSIGNAL makes this an ordinary
        // failure instead of a SIGPIPE that would end the test process. A partial send counts as
        // failure too.
        return ::send(m_socket, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL)
               == bytes.size();
    }
    // Closes only the sending direction: the listener sees the end of the message, and its answer
    // can still be read. Without this, a listener given too few bytes would go on waiting for the
    // rest.
    void finishWriting() { shutdown(m_socket, SHUT_WR); }
    // The listener's answer: the byte it sent, or -1 when it closed the connection without one.
    int answer()
    {
        // A closed connection also counts as readable: poll() returns 1, recv() then returns 0,
        // and the result is -1. Ten seconds without an answer give -1 as well.
        pollfd entry{m_socket, POLLIN, 0};
        char byte = 0;
        if (poll(&entry, 1, 10000) != 1 || recv(m_socket, &byte, 1, 0) != 1)
            return -1;
        return byte;
    }

private:
    int m_entry = -1;
    int m_socket = -1;
    bool m_connected = false;
};

// Whether every thread of a process has stopped. kill() only queues SIGSTOP: until the
// process's threads have run to take it, its listener thread may still answer.
bool allThreadsStopped(qint64 pid)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    const QStringList threads = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &thread : threads) {
        QFile stat(tasks.filePath(thread + QLatin1String("/stat")));
        // A thread may end between the listing and this open. The answer is then false, and the
        // caller is expected to ask again.
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        // "pid (name) state ...": the name may hold anything, the state follows its last ')'.
        const QByteArray line = stat.readAll();
        // In "12 (a) b) T 1" the last ')' is at index 8, so the state is the character at index
        // 10. Searching for the first ')' would find the one inside the name.
        const int nameEnd = line.lastIndexOf(')');
        if (nameEnd < 0 || line.mid(nameEnd + 2, 1) != "T")
            return false;
    }
    // No threads listed means that the process is gone or cannot be read, which is not the same as
    // stopped.
    return !threads.isEmpty();
}

// Builds the 16-byte header from four big-endian fields of 4 bytes each, at offsets 0, 4, 8 and
// 12. A length of 5 becomes the bytes 00 00 00 05. The length is not checked against any payload,
// which lets the tests announce more than they send.
QByteArray header(quint32 magic, quint32 version, quint32 tag, quint32 length)
{
    QByteArray bytes(16, '\0');
    auto *h = reinterpret_cast<uchar *>(bytes.data());
    qToBigEndian(magic, h);
    qToBigEndian(version, h + 4);
    qToBigEndian(tag, h + 8);
    qToBigEndian(length, h + 12);
    return bytes;
}

} // namespace

// The POSIX backend's endpoints: sockets in a private directory, their wire format, and the
// order in which senders reach them.
class TestCopyDataPosix : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void reachesEveryEndpointInCreationOrder();
    void hungListenerTimesOutAndTheNextStillReceives();
    void staleEntryIsSkippedAndRemoved();
    void symlinkIsNotFollowed();
    void refusesWhatOthersCouldReach_data();
    void refusesWhatOthersCouldReach();
    void listenerJudgesTheWireFormat_data();
    void listenerJudgesTheWireFormat();
    void entryIsOwnerOnly();
    void pythonExampleOfTheDocsIsHeard();

private:
    TestEnvironment m_env{QStringLiteral("copydata_posix")};
};

void TestCopyDataPosix::cleanup()
{
    // Runs after every test function and data row, so the entry of a killed peer cannot be counted
    // by the next one.
    QDir(endpointDirectory()).removeRecursively();
}

void TestCopyDataPosix::reachesEveryEndpointInCreationOrder()
{
    QList<int> order;
    std::vector<std::unique_ptr<CopyDataEndpoint>> endpoints;
    const auto addEndpoint = [&] {
        // The size before the push is the position of the new endpoint. A reset slot stays in the
        // vector as null, so the endpoint added after endpoints[1] is gone gets index 4 and not 1.
        const int index = int(endpoints.size());
        endpoints.push_back(std::make_unique<CopyDataEndpoint>(className, windowName));
        connect(endpoints.back().get(), &CopyDataEndpoint::received, this,
                [&order, index] { order << index; });
    };
    for (int i = 0; i < 4; ++i)
        addEndpoint();
    // Messages reach the endpoints one after the other, each posting its signal to this
    // thread before the next is contacted, so the signals come in the order of contact.
    QCOMPARE(sendCopyData(className, windowName, 1, "first"), 4);
    QTRY_COMPARE(order, (QList<int>{0, 1, 2, 3}));

    // A new endpoint comes after all the existing ones, whatever closed in between; and one
    // in another process is reached as well.
    endpoints[1].reset();
    addEndpoint();
    const auto peer = startListeningPeer();
    QVERIFY(peer);
    order.clear();
    // Three old endpoints, the new one and the peer make 5. The peer's share shows in its output
    // line, not in order.
    QCOMPARE(sendCopyData(className, windowName, 2, "second"), 5);
    QTRY_COMPARE(order, (QList<int>{0, 2, 3, 4}));
    QCOMPARE(peer->nextLine().toLatin1(), peerLine(2, "second"));
}

void TestCopyDataPosix::hungListenerTimesOutAndTheNextStillReceives()
{
    // A listener whose process is stopped: the kernel completes the connection and buffers
    // the message, but no acknowledgement ever comes.
    const auto hung = startListeningPeer();
    QVERIFY(hung);
    // Created after the peer and therefore contacted after it: the message gets here only if the
    // sender gives up on the hung listener and goes on.
    CopyDataEndpoint next(className, windowName);
    QSignalSpy received(&next, &CopyDataEndpoint::received);
    QCOMPARE(::kill(pid_t(hung->process().processId()), SIGSTOP), 0);
    QTRY_VERIFY(allThreadsStopped(hung->process().processId()));

    QElapsedTimer elapsed;
    elapsed.start();
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("did not take the message")));
    // Only the endpoint that acknowledges is counted, so the result is 1 although the hung one was
    // contacted too.
    QCOMPARE(sendCopyData(className, windowName, 8, "anyone?"), 1);
    QVERIFY2(elapsed.elapsed() < 10000, qPrintable(QString::number(elapsed.elapsed())));
    QVERIFY(received.wait());
    QCOMPARE(received.at(0).at(1).toByteArray(), QByteArray("anyone?"));
    // SIGKILL ends even a stopped process, while SIGTERM would stay pending until the process was
    // continued.
    hung->kill();
}

void TestCopyDataPosix::staleEntryIsSkippedAndRemoved()
{
    auto dead = startListeningPeer();
    QVERIFY(dead);
    dead->kill(); // SIGKILL: the entry stays behind
    // Makes sure that the killed peer really left an entry; otherwise the check for its removal
    // would prove nothing.
    QCOMPARE(entriesOf(className, windowName).size(), 1);
    CopyDataEndpoint live(className, windowName);
    QSignalSpy received(&live, &CopyDataEndpoint::received);
    // Taken before the send, because the send is what removes the dead entry.
    const QStringList before = entriesOf(className, windowName);
    QCOMPARE(before.size(), 2);

    QCOMPARE(sendCopyData(className, windowName, 9, "hello"), 1);
    QVERIFY(received.wait());
    QCOMPARE(entriesOf(className, windowName), before.mid(1)); // the dead one sorted first
}

void TestCopyDataPosix::symlinkIsNotFollowed()
{
    // A link named like an endpoint of the pair, pointing to a live endpoint of another pair.
    const QString otherWindow = QStringLiteral("somewhere-else");
    CopyDataEndpoint target(className, otherWindow);
    QSignalSpy received(&target, &CopyDataEndpoint::received);
    const QStringList targetEntries = entriesOf(className, otherWindow);
    QCOMPARE(targetEntries.size(), 1);
    // With the pair's prefix, the link is among the entries that a sender to className and
    // windowName considers.
    const QString link = endpointDirectory() + QLatin1Char('/') + pairPrefix(className, windowName)
                         + QStringLiteral("0000000000000001-00000001");
    QVERIFY(QFile::link(endpointDirectory() + QLatin1Char('/') + targetEntries.first(), link));

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("symbolic link")));
    QCOMPARE(sendCopyData(className, windowName, 10, "redirected"), 0);
    QVERIFY(QFileInfo(link).isSymLink()); // not the sender's to remove
    // Shows that the target was reachable all along, so the 0 above came from refusing the link.
    // One signal with tag 11 means that tag 10 did not get through.
    QCOMPARE(sendCopyData(className, otherWindow, 11, "direct"), 1);
    QVERIFY(received.wait());
    QCOMPARE(received.size(), 1);
    QCOMPARE(received.at(0).at(0).value<quint32>(), quint32(11));
    QVERIFY(QFile::remove(link));
}

// The directory and each endpoint must be the user's alone: with any group or other bit, the
// sender reaches nothing through them and leaves them where they are.
void TestCopyDataPosix::refusesWhatOthersCouldReach_data()
{
    QTest::addColumn<QString>("opened"); // "directory" or "endpoint"
    QTest::addColumn<int>("mode");
    // Each mode keeps the owner's bits and opens the object to one other class only: 0750 is 0700
    // plus read and search for the group, 0606 is 0600 plus read and write for others. A check
    // that looked at just one of the two classes would fail half the rows.
    QTest::newRow("directory open to the group") << QStringLiteral("directory") << 0750;
    QTest::newRow("directory open to others") << QStringLiteral("directory") << 0705;
    QTest::newRow("endpoint open to the group") << QStringLiteral("endpoint") << 0660;
    QTest::newRow("endpoint open to others") << QStringLiteral("endpoint") << 0606;
}

void TestCopyDataPosix::refusesWhatOthersCouldReach()
{
    QFETCH(QString, opened);
    QFETCH(int, mode);
    CopyDataEndpoint endpoint(className, windowName);
    QSignalSpy received(&endpoint, &CopyDataEndpoint::received);
    const QStringList entries = entriesOf(className, windowName);
    QCOMPARE(entries.size(), 1);
    const QByteArray path = QFile::encodeName(opened == QLatin1String("directory")
                                                  ? endpointDirectory()
                                                  : endpointDirectory() + QLatin1Char('/') + entries.first());
    // chmod() sets exactly these bits, whereas a mode given at creation would be reduced by the
    // umask.
    QCOMPARE(chmod(path.constData(), mode_t(mode)), 0);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("accessible to other users")));
    QCOMPARE(sendCopyData(className, windowName, 12, "not for others"), 0);
    // A refused entry stays, unlike one whose listener is dead, which the sender removes.
    QCOMPARE(entriesOf(className, windowName), entries);
    struct stat st {};
    QCOMPARE(lstat(path.constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(mode)); // left as it was
    // Gives a signal that was queued by mistake the chance to arrive before the count is checked.
    QCoreApplication::processEvents();
    QCOMPARE(received.size(), 0);
    QCOMPARE(chmod(path.constData(), opened == QLatin1String("directory") ? 0700 : 0600), 0);
}

void TestCopyDataPosix::listenerJudgesTheWireFormat_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<bool>("invalidHeader"); // refused with a warning, not just dropped

    const quint32 magic = 0x4B504344;
    // The tag has four different bytes, so a wrong byte order would show: read the other way round
    // it is 0xD4C3B2A1.
    QTest::newRow("valid") << header(magic, 1, 0xA1B2C3D4, 5) + "hello" << true << false;
    QTest::newRow("valid, empty") << header(magic, 1, 2, 0) << true << false;
    QTest::newRow("wrong magic") << header(0x44435042, 1, 2, 5) + "hello" << false << true;
    QTest::newRow("unknown version") << header(magic, 2, 2, 5) + "hello" << false << true;
    // No payload follows, since the listener has to refuse on the announced length alone.
    QTest::newRow("length over the limit")
        << header(magic, 1, 2, 64 * 1024 * 1024 + 1) << false << true;
    // This row announces 6 bytes and sends 5; the next stops after 8 of the 16 header bytes. Both
    // end too early, which the listener treats as a broken-off message and drops without a
    // warning.
    QTest::newRow("shorter than its length") << header(magic, 1, 2, 6) + "hello" << false << false;
    QTest::newRow("half a header") << header(magic, 1, 2, 5).left(8) << false << false;
}

void TestCopyDataPosix::listenerJudgesTheWireFormat()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, accepted);
    QFETCH(bool, invalidHeader);
    CopyDataEndpoint endpoint(className, windowName);
    QSignalSpy received(&endpoint, &CopyDataEndpoint::received);
    const QStringList entries = entriesOf(className, windowName);
    QCOMPARE(entries.size(), 1);

    // Set up before anything is sent, since the warning may come as soon as the listener has the
    // header. The test also fails if it never comes.
    if (invalidHeader)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("invalid header")));
    RawClient client(endpointDirectory() + QLatin1Char('/') + entries.first());
    QVERIFY(client.isConnected());
    QVERIFY(client.write(bytes));
    client.finishWriting();
    // An accepted message is acknowledged with a byte of value 1; a refused one only has its
    // connection closed. Waiting for either means that the listener has decided before the signals
    // are checked.
    QCOMPARE(client.answer(), accepted ? 1 : -1);
    if (accepted) {
        QVERIFY(received.wait());
        // The expected values come from the raw bytes: the tag at offset 8, the data from offset
        // 16 on. For the empty message mid(16) is empty too.
        QCOMPARE(received.at(0).at(0).value<quint32>(),
                 qFromBigEndian<quint32>(bytes.constData() + 8));
        QCOMPARE(received.at(0).at(1).toByteArray(), bytes.mid(16));
    } else {
        QCoreApplication::processEvents();
        QCOMPARE(received.size(), 0);
    }
}

void TestCopyDataPosix::entryIsOwnerOnly()
{
    const CopyDataEndpoint endpoint(className, windowName);
    const QStringList entries = entriesOf(className, windowName);
    QCOMPARE(entries.size(), 1);
    struct stat st {};
    QCOMPARE(lstat(QFile::encodeName(endpointDirectory()).constData(), &st), 0);
    // The mask 07777 also covers the set-user-ID, set-group-ID and sticky bits, so one of those
    // would fail the comparison as well.
    QCOMPARE(st.st_mode & 07777, mode_t(0700));
    const QByteArray entry =
        QFile::encodeName(endpointDirectory() + QLatin1Char('/') + entries.first());
    QCOMPARE(lstat(entry.constData(), &st), 0);
    QVERIFY(S_ISSOCK(st.st_mode));
    QCOMPARE(st.st_mode & 07777, mode_t(0600));
    QCOMPARE(st.st_uid, geteuid());

}

// The Python example of docs/ipc.md, run as the sender, so that the page keeps describing
// what the endpoints really speak.
void TestCopyDataPosix::pythonExampleOfTheDocsIsHeard()
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        QSKIP("python3 is not installed");
    QFile page(QStringLiteral(KPIVRA_IPC_DOC));
    QVERIFY(page.open(QIODevice::ReadOnly));
    // The dot has to match line breaks for a block to span lines, and the lazy .*? stops at the
    // first closing fence, so that neighbouring blocks are not joined into one.
    const QRegularExpression block(QStringLiteral("```python\\n(.*?)```"),
                                   QRegularExpression::DotMatchesEverythingOption);
    QByteArray example;
    for (auto it = block.globalMatch(QString::fromUtf8(page.readAll())); it.hasNext();) {
        const QString code = it.next().captured(1);
        // The page may have several Python blocks; the one that defines this function is run, or
        // the last of them if more than one does.
        if (code.contains(QLatin1String("def send_copy_data")))
            example = code.toUtf8();
    }
    QVERIFY2(!example.isEmpty(), "no copy-data example found in docs/ipc.md");

    // Its entry is older than the two live ones, so the script has to get past a dead endpoint
    // before it reaches them.
    auto dead = startListeningPeer();
    QVERIFY(dead);
    dead->kill();
    QList<int> order;
    CopyDataEndpoint first(className, windowName);
    CopyDataEndpoint second(className, windowName);
    QSignalSpy firstReceived(&first, &CopyDataEndpoint::received);
    QSignalSpy secondReceived(&second, &CopyDataEndpoint::received);
    connect(&first, &CopyDataEndpoint::received, this, [&order] { order << 1; });
    connect(&second, &CopyDataEndpoint::received, this, [&order] { order << 2; });

    // Five characters but seven bytes in UTF-8, so a script that announced the length in
    // characters would be found out.
    const QString text = QStringLiteral("gr\u00fc\u00dfe");
    QProcess sender;
    // Python's error output goes to the test's own, which leaves standard output with just the
    // printed count.
    sender.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The "-" makes Python read the program from standard input, and the rest become its
    // arguments. The tag is above 2147483647, the largest signed 32-bit value.
    sender.start(python, {QStringLiteral("-"), className, windowName,
                          QStringLiteral("4000000000"), text});
    sender.write(example);
    // Python reads the program to the end of its input before running it, so with the channel open
    // it would never start.
    sender.closeWriteChannel();
    // This thread is blocked here while the script sends, so the endpoints have to acknowledge
    // without its event loop. Their signals are delivered only in the QTRY_COMPARE below.
    QVERIFY(sender.waitForFinished(20000));
    QCOMPARE(sender.exitCode(), 0);
    QCOMPARE(sender.readAllStandardOutput().trimmed(), QByteArray("2"));
    QTRY_COMPARE(order, (QList<int>{1, 2}));
    for (const QSignalSpy *received : {&firstReceived, &secondReceived}) {
        QCOMPARE(received->at(0).at(0).value<quint32>(), 4000000000u);
        QCOMPARE(received->at(0).at(1).toByteArray(), text.toUtf8());
    }
    QCOMPARE(entriesOf(className, windowName).size(), 2); // the dead one was removed
}

QTEST_GUILESS_MAIN(TestCopyDataPosix)
#include "tst_copydata_posix.moc"
