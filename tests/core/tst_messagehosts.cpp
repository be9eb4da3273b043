#include "controllerfixture.h"
#include "growth/kwinsharedmemory.h"
#include "growth/messageblock.h"
#include "growth/sharednames.h"
#include "outputfiles.h"
#include "peerprocess.h"
#include "platform/autoresetevent.h"
#include "platform/ipcnamespace.h"
#include "testenvironment.h"

#include <QtTest>

#include <csignal>
#include <ctime>

#include <unistd.h>

using namespace controllerfixture;

namespace {

const QString refusalRecord = QStringLiteral("KPivra::onMessageArrive is not foregroundProcess or not mainwin visible");

// A host process with a main window and the controller (corepeer host): it reports each
// message it takes, and changes its state on command.
class Host
{
public:
    Host(const QString &mode, const QString &log = QString())
        : m_peer(QStringLiteral(KPIVRA_COREPEER), QStringList{QStringLiteral("host"), mode} + (log.isEmpty() ? QStringList() : QStringList{log}))
    {
    }

    bool waitUntilReady() { return m_peer.waitForLine(QStringLiteral("ready"), 30000); }
    void command(const QByteArray &line) { m_peer.process().write(line + '\n'); }
    qint64 pid() const { return m_peer.process().processId(); }
    QProcess::ProcessState state() const { return m_peer.process().state(); }

    QStringList taken()
    {
        while (m_peer.process().canReadLine()) {
            const QStringList words = QString::fromUtf8(m_peer.process().readLine()).trimmed().split(QLatin1Char(' '));
            if (words.size() == 3 && words.at(0) == QLatin1String("took")) {
                m_takenAtNs = words.at(1).toLongLong();
                m_taken << words.at(2);
            }
        }
        return m_taken;
    }
    // When the host reported the last message it took (the monotonic clock, in nanoseconds).
    qint64 lastTakenAtNs() const { return m_takenAtNs; }

private:
    mutable PeerProcess m_peer;
    QStringList m_taken;
    qint64 m_takenAtNs = 0;
};

qint64 monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The growth service's side: appends PREFIX-1 .. PREFIX-COUNT, setting the event after every
// `every` messages.
QStringList send(const QString &prefix, int count, int every)
{
    const int status = QProcess::execute(QStringLiteral(KPIVRA_COREPEER),
                                         {QStringLiteral("send"), prefix, QString::number(count), QString::number(every)});
    if (status != 0)
        return {};
    QStringList sent;
    for (int n = 1; n <= count; ++n)
        sent << prefix + QLatin1Char('-') + QString::number(n);
    return sent;
}

void writeHostSettings(bool log)
{
    // The pop-up's page never gets ready (about:blank), so every taken message stays pending.
    writeSettings({{QStringLiteral("needLog"), log},
                   {QStringLiteral("regTipsUrl"), QStringLiteral("about:blank")},
                   {QStringLiteral("maxMessageSize"), 1000000}});
}

// What a process holds that must not grow over a long run.
struct Footprint
{
    int fileDescriptors = -1;
    int threads = -1;
    int fileMappings = -1;  // mappings of files: shared blocks, libraries
    int blockMappings = -1; // of the message block's file
    qint64 residentKiB = -1; // anonymous memory (the heap grows with the pending list)
};

Footprint footprintOf(qint64 pid)
{
    const QString proc = QStringLiteral("/proc/%1/").arg(pid);
    Footprint footprint;
    footprint.fileDescriptors = int(QDir(proc + QLatin1String("fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
    footprint.threads = int(QDir(proc + QLatin1String("task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
    QFile maps(proc + QLatin1String("maps"));
    if (maps.open(QIODevice::ReadOnly)) {
        const QByteArray block = QFile::encodeName(platform::ipcObjectPath(QLatin1String(sharednames::messageBlock), "shm"));
        footprint.fileMappings = footprint.blockMappings = 0;
        for (const QByteArray &line : maps.readAll().split('\n')) {
            const int path = line.indexOf(" /");
            footprint.fileMappings += path >= 0 ? 1 : 0;
            footprint.blockMappings += path >= 0 && line.mid(path + 1) == block ? 1 : 0;
        }
    }
    QFile status(proc + QLatin1String("status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                footprint.residentKiB = line.mid(6).trimmed().split(' ').first().toLongLong();
        }
    }
    return footprint;
}

} // namespace

// Several host processes and writers at once: every message reaches exactly one host that may
// take it, soon, and no other process can stop a host.
class TestMessageHosts : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void everyMessageReachesTheEligibleHost_data();
    void everyMessageReachesTheEligibleHost();
    void waitingTextIsTaken_data();
    void waitingTextIsTaken();
    void stoppedWriterFreezesNoHost_data();
    void stoppedWriterFreezesNoHost();
    void writerKilledMidWrite_data();
    void writerKilledMidWrite();
    void blockShrunkUnderAHost_data();
    void blockShrunkUnderAHost();
    void soakThroughOneHost();

private:
    TestEnvironment m_environment{QStringLiteral("tst_messagehosts")};
    int m_run = 0;
    QString newLog() { return m_environment.tempPath(QStringLiteral("host-%1.log").arg(++m_run)); }
};

void TestMessageHosts::init()
{
    writeHostSettings(true);
    // What an earlier case left waiting would reach this case's hosts.
    messageblock::take(*tovi::KWinSharedMemory::open(QLatin1String(sharednames::messageBlock)));
}

void TestMessageHosts::everyMessageReachesTheEligibleHost_data()
{
    QTest::addColumn<QStringList>("modes");
    QTest::addColumn<int>("eligible"); // which host may take messages
    QTest::addColumn<int>("batch");    // messages per event set

    QTest::newRow("foreground beside background, a set per message") << QStringList{"background", "foreground"} << 1 << 1;
    QTest::newRow("foreground beside a hidden main window, a set per message") << QStringList{"hidden", "foreground"} << 1 << 1;
    QTest::newRow("foreground among three refusing hosts, a set per four messages")
        << QStringList{"background", "hidden", "background", "foreground"} << 3 << 4;
}

void TestMessageHosts::everyMessageReachesTheEligibleHost()
{
    QFETCH(QStringList, modes);
    QFETCH(int, eligible);
    QFETCH(int, batch);

    std::vector<std::unique_ptr<Host>> hosts;
    for (const QString &mode : qAsConst(modes)) {
        hosts.push_back(std::make_unique<Host>(mode));
        QVERIFY(hosts.back()->waitUntilReady());
    }
    // Each batch must arrive before the next is written: a message left in the block would be
    // taken along with a later one, which hides that it was stranded.
    QStringList sent;
    qint64 slowestNs = 0;
    Host &eligibleHost = *hosts[std::size_t(eligible)];
    for (int round = 1; sent.size() < 16; ++round) {
        const QStringList messages = send(QStringLiteral("round%1").arg(round), batch, batch);
        const qint64 writerEndedNs = monotonicNs();
        QVERIFY(!messages.isEmpty());
        sent += messages;
        QTRY_COMPARE_WITH_TIMEOUT(eligibleHost.taken(), sent, 5000);
        slowestNs = std::max(slowestNs, eligibleHost.lastTakenAtNs() - writerEndedNs);
    }
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        if (int(i) != eligible)
            QCOMPARE(hosts[i]->taken(), QStringList());
    }
    // The host reports within 5 ms of taking; the writer ends a little after its set.
    qInfo("slowest arrival after the writer ended: %.1f ms", double(slowestNs) / 1e6);
}

void TestMessageHosts::waitingTextIsTaken_data()
{
    QTest::addColumn<QString>("mode");       // the host that is there when the text comes, if any
    QTest::addColumn<QByteArray>("command"); // what makes it eligible

    QTest::newRow("when a host starts") << QString() << QByteArray();
    QTest::newRow("when a host comes to the foreground") << QStringLiteral("background") << QByteArray("foreground");
    QTest::newRow("when a host shows its main window") << QStringLiteral("hidden") << QByteArray("show");
    QTest::newRow("when a host's main window turns opaque") << QStringLiteral("transparent") << QByteArray("opaque");
}

void TestMessageHosts::waitingTextIsTaken()
{
    QFETCH(QString, mode);
    QFETCH(QByteArray, command);

    const QString log = newLog();
    std::unique_ptr<Host> host;
    if (!mode.isEmpty()) {
        host = std::make_unique<Host>(mode, log);
        QVERIFY(host->waitUntilReady());
    }
    const QStringList sent = send(QStringLiteral("waiting"), 3, 3);
    QVERIFY(!sent.isEmpty());
    if (host) {
        // The host woke, refused and left the text in the block.
        QTRY_VERIFY_WITH_TIMEOUT(!hostLogRecords(log).filter(refusalRecord).isEmpty(), 10000);
        QCOMPARE(host->taken(), QStringList());
        host->command(command);
    } else {
        host = std::make_unique<Host>(QStringLiteral("foreground"), log);
        QVERIFY(host->waitUntilReady());
    }
    QTRY_COMPARE_WITH_TIMEOUT(host->taken(), sent, 5000);
}

void TestMessageHosts::stoppedWriterFreezesNoHost_data()
{
    QTest::addColumn<QStringList>("peer"); // the blocks' peer's command that takes a lock and keeps it
    QTest::addColumn<QString>("taken");    // the record of the message once the peer goes on

    const QStringList blockWriter{QStringLiteral("hold-block"), QStringLiteral("held")};
    QTest::newRow("a writer in the block's lock goes on: its message arrives")
        << blockWriter << QStringLiteral("KPivra::onMessageArrive current msg list: held ");
    QTest::newRow("the host quits while a writer is stopped in the block's lock") << blockWriter << QString();
    QTest::newRow("the host quits while a peer is stopped in the tick counter's lock")
        << QStringList{QStringLiteral("hold"), QLatin1String(sharednames::tickCounter)} << QString();
}

void TestMessageHosts::stoppedWriterFreezesNoHost()
{
    QFETCH(QStringList, peer);
    QFETCH(QString, taken);

    // The counting host looks at the tick counter every 50 ms.
    writeSettings({{QStringLiteral("needLog"), true}, {QStringLiteral("countUseTimerInterval"), 50}});
    const QString log = newLog();
    QProcess shell;
    shell.setProcessChannelMode(QProcess::ForwardedChannels);
    shell.start(QStringLiteral(KPIVRA_SHELL), {QStringLiteral("--plugin"), QStringLiteral(KPIVRA_REAL_PLUGIN),
                                               QStringLiteral("--no-pages"), QStringLiteral("--log"), log});
    const auto hostRecords = [&] { return hostLogRecords(log, QStringLiteral("host")); };
    QTRY_VERIFY_WITH_TIMEOUT(hostRecords().contains(QStringLiteral("start message answered 99")), 30000);

    // The peer takes the lock (a writer also writes and sets the event) and is stopped inside it.
    PeerProcess holder(QStringLiteral(KPIVRA_BLOCKPEER), peer);
    QVERIFY(holder.waitForLine(QStringLiteral("locked")));
    const pid_t holderPid = pid_t(holder.process().processId());
    QCOMPARE(::kill(holderPid, SIGSTOP), 0);
    auto continueHolder = qScopeGuard([holderPid] { ::kill(holderPid, SIGCONT); });

    // The host still handles its events: it leaves the foreground and comes back on SIGUSR2.
    for (const char *record : {"SIGUSR2: out of the foreground", "SIGUSR2: into the foreground"}) {
        QCOMPARE(::kill(pid_t(shell.processId()), SIGUSR2), 0);
        QTRY_VERIFY_WITH_TIMEOUT(hostRecords().contains(QLatin1String(record)), 10000);
    }

    if (!taken.isEmpty()) {
        QVERIFY(!hostLogRecords(log).contains(taken));
        continueHolder.dismiss();
        QCOMPARE(::kill(holderPid, SIGCONT), 0);
        holder.process().write("release\n");
        QVERIFY(holder.process().waitForFinished(10000));
        QTRY_VERIFY_WITH_TIMEOUT(hostLogRecords(log).contains(taken), 10000);
    }
    QCOMPARE(::kill(pid_t(shell.processId()), SIGTERM), 0);
    QVERIFY(shell.waitForFinished(10000));
    QCOMPARE(shell.exitCode(), 0);
    QVERIFY(hostRecords().contains(QStringLiteral("plug-in acknowledged exit")));
    QVERIFY(!hostLogRecords(log).contains(QStringLiteral("KPivraNotifier::stop terminate ")));
}

void TestMessageHosts::writerKilledMidWrite_data()
{
    QTest::addColumn<QByteArray>("written"); // what the writer got into the block before it died
    QTest::addColumn<QStringList>("taken");  // the messages a host takes once the next writer is done

    const QStringList next{QStringLiteral("next-1"), QStringLiteral("next-2")};
    QTest::newRow("cut inside a message: the piece is a message of its own")
        << QByteArray("half-a-mess") << QStringList{QStringLiteral("half-a-mess")} + next;
    QTest::newRow("cut inside a UTF-8 sequence: the piece ends in U+FFFD")
        << QByteArray("caf\xc3") << QStringList{QStringLiteral("caf\ufffd")} + next;
    QTest::newRow("cut after the first bar of the separator: glued to the next message")
        << QByteArray("whole|") << QStringList{QStringLiteral("whole"), QStringLiteral("|next-1"), QStringLiteral("next-2")};
    QTest::newRow("cut after two bars of the separator: glued to the next message")
        << QByteArray("whole||") << QStringList{QStringLiteral("whole"), QStringLiteral("||next-1"), QStringLiteral("next-2")};
}

void TestMessageHosts::writerKilledMidWrite()
{
    QFETCH(QByteArray, written);
    QFETCH(QStringList, taken);

    writeHostSettings(false);
    Host host(QStringLiteral("foreground"));
    QVERIFY(host.waitUntilReady());
    PeerProcess writer(QStringLiteral(KPIVRA_BLOCKPEER), {QStringLiteral("cut-in-block"), QString::fromLatin1(written.toHex())});
    QVERIFY(writer.waitForLine(QStringLiteral("locked")));
    writer.kill();

    // The lock is free again, and the bytes stay in the block, followed by zero bytes.
    const auto block = tovi::KWinSharedMemory::open(QLatin1String(sharednames::messageBlock));
    {
        const tovi::KWinSharedMemory::Locker hold(*block, tovi::KWinSharedMemory::Wait::NoWait);
        QVERIFY(hold.isLocked());
        const QByteArray bytes(static_cast<const char *>(block->data()), int(block->mappedSize()));
        QCOMPARE(bytes.left(written.size()), written);
        QCOMPARE(bytes.mid(written.size()).count('\0'), bytes.size() - written.size());
    }
    // No event was set: the piece waits for the next writer's, and is taken with its messages.
    QCOMPARE(host.taken(), QStringList());
    QVERIFY(!send(QStringLiteral("next"), 2, 2).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(host.taken(), taken, 5000);
}

void TestMessageHosts::blockShrunkUnderAHost_data()
{
    QTest::addColumn<int>("size"); // what a faulty peer truncates the block's file to

    QTest::newRow("to 0 bytes") << 0;
    QTest::newRow("to 1 byte") << 1;
    QTest::newRow("to 10 bytes") << 10;
}

// A faulty peer truncates the block that a running host has mapped and sets the event: the
// host's take must not touch its view past the file's end (that is SIGBUS). It grows the block
// back, says so in its log, and takes the next valid message.
void TestMessageHosts::blockShrunkUnderAHost()
{
    QFETCH(int, size);
    const QString log = newLog();
    Host host(QStringLiteral("foreground"), log);
    QVERIFY(host.waitUntilReady());
    const QStringList before = send(QStringLiteral("before"), 1, 1);
    QTRY_COMPARE_WITH_TIMEOUT(host.taken(), before, 5000);

    const QByteArray path = QFile::encodeName(platform::ipcObjectPath(QLatin1String(sharednames::messageBlock), "shm"));
    QCOMPARE(::truncate(path.constData(), size), 0);
    QCOMPARE(QFileInfo(QFile::decodeName(path)).size(), qint64(size));
    QVERIFY(platform::AutoResetEvent(QLatin1String(sharednames::messageEvent)).set());
    const QString shrunk = QStringLiteral("KWinSharedMemory::keepViewBacked the block %1 shrank to %2 bytes; grown back to %3 ")
                               .arg(QLatin1String(sharednames::messageBlock))
                               .arg(size)
                               .arg(tovi::KWinSharedMemory::blockSize());
    QTRY_VERIFY_WITH_TIMEOUT(hostLogRecords(log).contains(shrunk), 5000);
    QCOMPARE(host.state(), QProcess::Running);
    QCOMPARE(QFileInfo(QFile::decodeName(path)).size(), qint64(tovi::KWinSharedMemory::blockSize()));

    const QStringList after = send(QStringLiteral("after"), 2, 2);
    QTRY_COMPARE_WITH_TIMEOUT(host.taken(), before + after, 5000);
}

void TestMessageHosts::soakThroughOneHost()
{
    writeHostSettings(false);
    Host host(QStringLiteral("foreground"));
    QVERIFY(host.waitUntilReady());
    // Whatever the host sets up once is in place after the first messages.
    QStringList expected = send(QStringLiteral("warm-up"), 100, 1);
    QTRY_COMPARE_WITH_TIMEOUT(host.taken(), expected, 10000);
    const Footprint before = footprintOf(host.pid());

    // Writers that set the event once per message, once per 50, and once at the end.
    const QList<int> batches{1, 1, 50, 2500};
    std::vector<std::unique_ptr<QProcess>> writers;
    for (int i = 0; i < batches.size(); ++i) {
        writers.push_back(std::make_unique<QProcess>());
        writers.back()->start(QStringLiteral(KPIVRA_COREPEER), {QStringLiteral("send"), QStringLiteral("w%1").arg(i),
                                                                QStringLiteral("2500"), QString::number(batches.at(i))});
    }
    // Waited for with the event loop running, which reads what the host prints.
    const auto writersRunning = [&] {
        return std::any_of(writers.begin(), writers.end(), [](const auto &writer) { return writer->state() != QProcess::NotRunning; });
    };
    QTRY_VERIFY_WITH_TIMEOUT(!writersRunning(), 120000);
    for (const auto &writer : writers)
        QCOMPARE(writer->exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(host.taken().size(), expected.size() + 10000, 60000);

    // Each writer's messages exactly once, in its order.
    const QStringList taken = host.taken();
    QCOMPARE(taken.mid(0, expected.size()), expected);
    for (int i = 0; i < batches.size(); ++i) {
        const QString prefix = QStringLiteral("w%1-").arg(i);
        QStringList ownMessages;
        for (int n = 1; n <= 2500; ++n)
            ownMessages << prefix + QString::number(n);
        QCOMPARE(taken.filter(QRegularExpression(QLatin1Char('^') + prefix)), ownMessages);
    }

    const Footprint after = footprintOf(host.pid());
    qInfo("host footprint before/after: %d/%d descriptors, %d/%d threads, %d/%d file mappings, %lld/%lld KiB resident",
          before.fileDescriptors, after.fileDescriptors, before.threads, after.threads, before.fileMappings, after.fileMappings,
          before.residentKiB, after.residentKiB);
    QCOMPARE(after.fileDescriptors, before.fileDescriptors);
    QCOMPARE(after.threads, before.threads);
    QVERIFY2(after.fileMappings <= before.fileMappings, qPrintable(QString::number(after.fileMappings - before.fileMappings)));
    QVERIFY(after.blockMappings <= 1);
#ifndef __SANITIZE_ADDRESS__ // the address sanitizer keeps freed memory in quarantine
    // The pending list holds the 10,000 texts; anything per message beyond that would show.
    QVERIFY2(after.residentKiB - before.residentKiB < 16 * 1024, qPrintable(QString::number(after.residentKiB - before.residentKiB)));
#endif
}

QTEST_GUILESS_MAIN(TestMessageHosts)
#include "tst_messagehosts.moc"
