/*
 * Sends copy-data messages to endpoints in this process and to a peer process, then checks how
 * many took each message and what they got. The count returned by sendCopyData is known at once,
 * while a local endpoint's received signal comes later through this thread's event loop, so tests
 * compare the count first and then wait for the signal. The peer reports a message as a line of
 * text, compared with the one peerLine builds. Tests reuse the same class and window names, so an
 * endpoint left over from one could distort the next one's counts.
 */
#include "platform/copydata.h"
#include "platform/ipcnamespace.h"
#include "peerprocess.h"
#include "testenvironment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

using platform::CopyDataEndpoint;
using platform::sendCopyData;

namespace {

const QString className = QStringLiteral("KpivraTestClass");
const QString windowName = QStringLiteral("test-window");

// The line expected from the peer: tag, byte count and SHA-256 in hex. Tag 2 with "once" gives "2
// 4 " and 64 hex digits, so even 1 MiB of binary data is compared through one short line.
QByteArray peerLine(quint32 tag, const QByteArray &data)
{
    return QByteArray::number(tag) + ' ' + QByteArray::number(data.size()) + ' '
           + QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, '\0');
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    QRandomGenerator generator(42);
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

std::unique_ptr<PeerProcess> startListeningPeer(const QString &cls = className,
                                                const QString &window = windowName)
{
    auto peer = std::make_unique<PeerProcess>(QStringLiteral(KPIVRA_COPYDATAPEER_PATH),
                                              QStringList{QStringLiteral("listen"), cls, window});
    // The peer may not be reachable before this line has arrived, and a send could miss it. After
    // any other first line the caller gets null and has to check for it.
    if (peer->nextLine() != QLatin1String("listening"))
        return nullptr;
    return peer;
}

} // namespace

// Copy-data messages as every backend delivers them.
class TestCopyData : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void sendsNothingWithoutListeners();
    void peerReceivesTheExactMessage_data();
    void peerReceivesTheExactMessage();
    void reachesEveryEndpointOnce();
    void otherPairsAreNotReached_data();
    void otherPairsAreNotReached();
    void otherScopesAreNotReached();
    void sendsFromTheListenersOwnThread();
    void refusesMessagesOverTheLimit();
    void goesWithTheEndpoint();

private:
    TestEnvironment m_env{QStringLiteral("copydata")};
};

// Peers killed by a test may leave their entries behind (where endpoints are files); the next
// test starts without them.
void TestCopyData::cleanup()
{
    const QString dir = platform::ipcDirectory();
    // An empty directory means that there are no files to remove; without the check the path would
    // become "/copydata" at the root of the file system.
    if (!dir.isEmpty())
        QDir(dir + QStringLiteral("/copydata")).removeRecursively();
}

void TestCopyData::sendsNothingWithoutListeners()
{
    QCOMPARE(sendCopyData(className, windowName, 1, "hello"), 0);
    {
        CopyDataEndpoint closed(className, windowName);
        QVERIFY(closed.isListening());
    }
    // Nothing is left of it for the pair.
    QCOMPARE(sendCopyData(className, windowName, 1, "hello"), 0);
}

void TestCopyData::peerReceivesTheExactMessage_data()
{
    QTest::addColumn<quint32>("tag");
    QTest::addColumn<QByteArray>("data");

    QTest::newRow("text") << quint32(7) << QByteArray("{\"text\":\"hello\"}");
    QTest::newRow("empty") << quint32(0) << QByteArray();
    // A tag with its top bit set would change if it passed through a narrower or signed type and
    // were then widened.
    QTest::newRow("1 MiB of binary, highest tag") << quint32(0xFFFFFFFF) << randomBytes(1 << 20);
}

void TestCopyData::peerReceivesTheExactMessage()
{
    QFETCH(quint32, tag);
    QFETCH(QByteArray, data);
    const auto peer = startListeningPeer();
    QVERIFY(peer);

    QCOMPARE(sendCopyData(className, windowName, tag, data), 1);
    QCOMPARE(peer->nextLine().toLatin1(), peerLine(tag, data));
}

void TestCopyData::reachesEveryEndpointOnce()
{
    QList<int> reached;
    // Declared after reached and so destroyed before it: the lambdas hold a reference to that
    // list.
    std::vector<std::unique_ptr<CopyDataEndpoint>> endpoints;
    for (int i = 0; i < 4; ++i) {
        endpoints.push_back(std::make_unique<CopyDataEndpoint>(className, windowName));
        connect(endpoints.back().get(), &CopyDataEndpoint::received, this,
                [&reached, i] { reached << i; });
    }
    const auto peer = startListeningPeer(); // one in another process is reached as well
    QVERIFY(peer);
    // Four local endpoints and the peer make five. Without this one the send must count 4, of
    // which three signal in this process.
    endpoints[1].reset();
    QCOMPARE(sendCopyData(className, windowName, 2, "once"), 4);
    QTRY_COMPARE(reached.size(), 3);
    // The order of arrival is not checked here, only that endpoints 0, 2 and 3 each appear once.
    std::sort(reached.begin(), reached.end());
    QCOMPARE(reached, (QList<int>{0, 2, 3}));
    QCOMPARE(peer->nextLine().toLatin1(), peerLine(2, "once"));
}

void TestCopyData::otherPairsAreNotReached_data()
{
    QTest::addColumn<QString>("senderClass");
    QTest::addColumn<QString>("senderWindow");

    QTest::newRow("other window name") << className << QStringLiteral("test-window2");
    QTest::newRow("other class name") << QStringLiteral("KpivraOther") << windowName;
    // "KpivraTestClasst" and "est-window" join to the same text as the real pair, so they would
    // match if the two names were run together without a separator.
    QTest::newRow("same text, split elsewhere")
        << className + windowName.left(1) << windowName.mid(1);
    QTest::newRow("names swapped") << windowName << className;
    QTest::newRow("empty window name") << className << QString();
}

void TestCopyData::otherPairsAreNotReached()
{
    QFETCH(QString, senderClass);
    QFETCH(QString, senderWindow);
    CopyDataEndpoint endpoint(className, windowName);
    QSignalSpy received(&endpoint, &CopyDataEndpoint::received);

    QCOMPARE(sendCopyData(senderClass, senderWindow, 3, "not for you"), 0);
    // A message for the right pair follows the wrong one, so there is a signal to wait for. A
    // stray delivery would make the count 2 or put tag 3 first.
    QCOMPARE(sendCopyData(className, windowName, 4, "for you"), 1);
    QVERIFY(received.wait());
    QCOMPARE(received.size(), 1);
    QCOMPARE(received.at(0).at(0).value<quint32>(), quint32(4));
}

void TestCopyData::otherScopesAreNotReached()
{
    const QByteArray ownScope = qgetenv("KPIVRA_IPC_SCOPE");
    const QByteArray otherScope = ownScope + "-other";
    qputenv("KPIVRA_IPC_SCOPE", otherScope);
    const QString otherScopeDirectory = platform::ipcDirectory();
    auto peer = startListeningPeer(); // inherits the other scope
    // Restored before the check of peer, because a failing QVERIFY returns at once and would leave
    // the other scope set for the tests that follow.
    qputenv("KPIVRA_IPC_SCOPE", ownScope);
    QVERIFY(peer);

    QCOMPARE(sendCopyData(className, windowName, 5, "hello"), 0);
    // The end of its input makes the peer exit, after which its output is complete. The
    // "listening" line was already read, so anything still there would be a received message.
    peer->process().closeWriteChannel();
    QVERIFY(peer->process().waitForFinished());
    QCOMPARE(peer->process().readAllStandardOutput(), QByteArray()); // nothing received
    if (!otherScopeDirectory.isEmpty()) // where the platform keeps its objects in files
        QVERIFY(QDir(otherScopeDirectory).removeRecursively());
}

void TestCopyData::sendsFromTheListenersOwnThread()
{
    // The endpoint belongs to this thread, whose event loop does not run during the send. A send
    // that waited for the signal to be handled would block here, so it has to return before the
    // signal is delivered.
    CopyDataEndpoint endpoint(className, windowName);
    QSignalSpy received(&endpoint, &CopyDataEndpoint::received);

    QElapsedTimer elapsed;
    elapsed.start();
    QCOMPARE(sendCopyData(className, windowName, 6, "to myself"), 1);
    QVERIFY2(elapsed.elapsed() < 1000, "the send waited for this thread");
    QVERIFY(received.wait());
    QCOMPARE(received.at(0).at(1).toByteArray(), QByteArray("to myself"));
}

void TestCopyData::refusesMessagesOverTheLimit()
{
    CopyDataEndpoint endpoint(className, windowName);
    QSignalSpy received(&endpoint, &CopyDataEndpoint::received);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("refusing to send")));
    // This is 67108865 bytes, one more than 64 MiB. The small message after it shows that the
    // endpoint still listens and that nothing of the refused one arrives.
    QCOMPARE(sendCopyData(className, windowName, 12, QByteArray(64 * 1024 * 1024 + 1, 'x')), 0);
    QCOMPARE(sendCopyData(className, windowName, 13, "small"), 1);
    QVERIFY(received.wait());
    QCOMPARE(received.size(), 1);
    QCOMPARE(received.at(0).at(0).value<quint32>(), quint32(13));
}

void TestCopyData::goesWithTheEndpoint()
{
    // Destroyed right after taking a message whose signal is still queued.
    auto endpoint = std::make_unique<CopyDataEndpoint>(className, windowName);
    QCOMPARE(sendCopyData(className, windowName, 14, "last"), 1);
    QElapsedTimer elapsed;
    elapsed.start();
    endpoint.reset();
    QVERIFY2(elapsed.elapsed() < 1000, qPrintable(QString::number(elapsed.elapsed())));
    // Runs the event loop with the endpoint gone: a signal still queued for it must do no harm.
    QCoreApplication::processEvents();
    QCOMPARE(sendCopyData(className, windowName, 15, "gone"), 0);
}

QTEST_GUILESS_MAIN(TestCopyData)
#include "tst_copydata.moc"
