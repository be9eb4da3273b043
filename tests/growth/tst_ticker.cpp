#include "growth/ktovifastticker.h"
#include "growth/kwinsharedmemory.h"
#include "peerprocess.h"
#include "platform/ipcnamespace.h"
#include "platform/sharedmemorysegment.h"
#include "testenvironment.h"

#include <QtTest>

#include <future>
#include <memory>

// The shared tick counter, in this process and across real processes.
class TestTicker : public QObject
{
    Q_OBJECT

private slots:
    void onlyTheCreatorZeroFills();
    void cellOperations_data();
    void cellOperations();
    void lockedSequenceOnOneThreadDoesNotBlock();
    void operationWaitsForAnotherProcessesLock_data();
    void operationWaitsForAnotherProcessesLock();
    void concurrentLockedIncrements();
    void singleCellReadRacingLockedWritesIsNeverTorn();
    void survivesAShrunkBlock_data();
    void survivesAShrunkBlock();

private:
    // Counts up for each call: "__test_ticker_1", "__test_ticker_2" and so on.
    static QString uniqueName() { return QStringLiteral("__test_ticker_%1").arg(++s_names); }
    static int s_names;
    TestEnvironment m_environment{QStringLiteral("tst_ticker")};
};

int TestTicker::s_names = 0;

void TestTicker::onlyTheCreatorZeroFills()
{
    const QString name = uniqueName();
    // The first to open this name, so it must report itself as creator and find cell 1 zeroed.
    PeerProcess fresh(QStringLiteral(KPIVRA_BLOCKPEER), {QStringLiteral("creator"), name});
    QCOMPARE(fresh.nextLine(), QStringLiteral("creator 1 cell1 0"));

    KToviFastTicker ticker(name);
    QVERIFY(ticker.set(1, 42));
    // Opens a counter that already exists. If it filled the cells with zeros again, the 42 would
    // be lost for it and for this process.
    PeerProcess second(QStringLiteral(KPIVRA_BLOCKPEER), {QStringLiteral("creator"), name});
    QCOMPARE(second.nextLine(), QStringLiteral("creator 0 cell1 42"));
    QCOMPARE(ticker.get(1, -1), 42);
}

void TestTicker::cellOperations_data()
{
    // Each row: the operation, on a fresh counter whose cell 0 holds 1.
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("result");     // return value (bools as 0/1, get's value)
    QTest::addColumn<int>("cellAfter"); // value of cell `index` afterwards, or of cell 0 when out of range

    // The operation text picks the branch in cellOperations(). Here cell 0 holds the expected 1,
    // so it becomes 0 and the call returns true.
    QTest::newRow("compareAndSet hit") << "cas 1->0" << 0 << 1 << 0;
    QTest::newRow("compareAndSet miss") << "cas 0->5" << 0 << 0 << 1;
    // The second call expects 1 but finds the 0 written by the first, so it returns false.
    QTest::newRow("compareAndSet twice") << "cas 1->0 twice" << 0 << 0 << 0;
    // 1 + 2147483647 is 2^31, which reads as -2147483648 in a signed 32-bit cell. The result
    // column is 0 because add() gives no value to check.
    QTest::newRow("add wraps around") << "add max" << 0 << 0 << int(0x80000000);
    // 7 is the fallback that cellOperations() passes to get().
    QTest::newRow("get out of range") << "get" << 5000 << 7 << 1;
    // The result is 0 and not the fallback 7, which shows that index 1023 is really read.
    QTest::newRow("get last cell") << "get" << 1023 << 0 << 0;
    QTest::newRow("set out of range") << "set" << 5000 << 0 << 1;
    QTest::newRow("set negative index") << "set" << -1 << 0 << 1;
    // 1024 is the first index past the end. If it wrapped around to cell 0, the compare would hit
    // the 1 there, and both the result and the cell would differ.
    QTest::newRow("cas out of range") << "cas 1->0" << 1024 << 0 << 1;
    QTest::newRow("add out of range") << "add max" << 1024 << 0 << 1;
}

void TestTicker::cellOperations()
{
    QFETCH(QString, operation);
    QFETCH(int, index);
    KToviFastTicker ticker(uniqueName());
    // The index limits in the rows rest on this size.
    QCOMPARE(ticker.cellCount(), 1024);
    QVERIFY(ticker.set(0, 1));

    int result = 0;
    if (operation == QLatin1String("cas 1->0")) {
        result = ticker.compareAndSet(index, 1, 0);
    } else if (operation == QLatin1String("cas 0->5")) {
        result = ticker.compareAndSet(index, 0, 5);
    } else if (operation == QLatin1String("cas 1->0 twice")) {
        QVERIFY(ticker.compareAndSet(index, 1, 0));
        result = ticker.compareAndSet(index, 1, 0);
    } else if (operation == QLatin1String("add max")) {
        ticker.add(index, std::numeric_limits<int>::max());
    } else if (operation == QLatin1String("get")) {
        result = ticker.get(index, 7);
    } else if (operation == QLatin1String("set")) {
        result = ticker.set(index, 9);
    }
    QTEST(result, "result");
    const bool inRange = index >= 0 && index < ticker.cellCount();
    // After an out-of-range operation cell 0 is read instead and must still hold its 1. The
    // fallback -1 appears in no row, so a failed read cannot pass.
    QTEST(ticker.get(inRange ? index : 0, -1), "cellAfter");
}

// set() waits for the lock when another process holds it, so it must be able to take the lock
// again on a thread that already has it.
void TestTicker::lockedSequenceOnOneThreadDoesNotBlock()
{
    KToviFastTicker ticker(uniqueName());
    // Lock, write and unlock stay on one thread, apart from the thread that watches the time.
    auto done = std::async(std::launch::async, [&ticker] {
        const bool locked = ticker.lock();
        const bool written = ticker.set(1, ticker.get(1, 0) + 5);
        return locked && written && ticker.unlock();
    });
    QCOMPARE(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    QVERIFY(done.get());
    QCOMPARE(ticker.get(1, -1), 5);
}

void TestTicker::operationWaitsForAnotherProcessesLock_data()
{
    // Each row: an operation on cell 1, which holds 6, and the cell afterwards.
    QTest::addColumn<bool>("write");
    QTest::addColumn<int>("cellAfter");

    // A read inside another process's locked sequence would see its half-done state.
    QTest::newRow("get") << false << 6;
    QTest::newRow("set") << true << 3;
}

// The operation waits while another process holds the lock, and goes on when that process dies
// holding it.
void TestTicker::operationWaitsForAnotherProcessesLock()
{
    QFETCH(bool, write);
    const QString name = uniqueName();
    KToviFastTicker ticker(name);
    QVERIFY(ticker.set(1, 6));
    PeerProcess holder(QStringLiteral(KPIVRA_BLOCKPEER), {QStringLiteral("hold"), name});
    QCOMPARE(holder.nextLine(), QStringLiteral("locked"));

    auto operation = std::async(std::launch::async, [&ticker, write] {
        return write ? int(ticker.set(1, 3)) : ticker.get(1, -1);
    });
    QCOMPARE(operation.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    holder.kill();
    QCOMPARE(operation.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    QCOMPARE(operation.get(), write ? 1 : 6);
    QTEST(ticker.get(1, -1), "cellAfter");
}

void TestTicker::concurrentLockedIncrements()
{
    const QString name = uniqueName();
    KToviFastTicker ticker(name);
    QVERIFY(ticker.set(1, 0));
    std::vector<std::unique_ptr<PeerProcess>> peers;
    // Four peers with 10000 increments each make 40000. An increment lost between a read and a
    // write would leave the sum lower.
    for (int i = 0; i < 4; ++i)
        peers.push_back(std::make_unique<PeerProcess>(
            QStringLiteral(KPIVRA_BLOCKPEER), QStringList{QStringLiteral("increment"), name, QStringLiteral("10000")}));
    for (auto &peer : peers)
        QCOMPARE(peer->nextLine(120000), QStringLiteral("done"));
    QCOMPARE(ticker.get(1, -1), 40000);
}

void TestTicker::singleCellReadRacingLockedWritesIsNeverTorn()
{
    const QString name = uniqueName();
    KToviFastTicker ticker(name);
    // Cell 1 is the one the peer keeps rewriting, and cell 2 is its end mark: 0 while it runs, 1
    // when it is done.
    QVERIFY(ticker.set(1, 0));
    QVERIFY(ticker.set(2, 0));
    PeerProcess writer(QStringLiteral(KPIVRA_BLOCKPEER),
                       {QStringLiteral("alternate"), name, QStringLiteral("200000")});
    // Reads until the writer says it is done: every one must be one of the two values written.
    bool sawZero = false;
    bool sawMinusOne = false;
    QElapsedTimer clock;
    clock.start();
    // A failed read gives -1 and ends the loop too; the comparison after the loop then reports it.
    while (ticker.get(2, -1) == 0) {
        // The fallback 1 is neither of the written values, so a failed read is caught by the next
        // check. 0 and -1 differ in each bit, so a value mixed from both, such as 0x0000ffff, is
        // caught as well.
        const int value = ticker.get(1, 1);
        if (value != 0 && value != -1)
            QFAIL(qPrintable(QStringLiteral("read 0x%1 while 0 and -1 were written")
                                 .arg(quint32(value), 8, 16, QLatin1Char('0'))));
        (value == 0 ? sawZero : sawMinusOne) = true;
        QVERIFY2(clock.elapsed() < 120000, "the writer did not finish");
    }
    QCOMPARE(ticker.get(2, -1), 1);
    // Both values were seen, so reads did fall between the writes.
    QVERIFY(sawZero && sawMinusOne);
}

void TestTicker::survivesAShrunkBlock_data()
{
    QTest::addColumn<int>("size"); // what a faulty peer makes of the block

    QTest::newRow("to 0 bytes") << 0;
    QTest::newRow("to 1 byte") << 1;
    QTest::newRow("to 10 bytes") << 10;
}

// A faulty peer shrinks the counter's block under a ticker that has it mapped. Where named
// objects are files (POSIX) it truncates the file: every operation still works, on a block
// grown back to its size whose lost bytes read 0 (touching the view past the file's end would
// be SIGBUS). Where they are kernel sections (Windows), which cannot shrink, all it can do is
// open the block asking for fewer bytes: the block keeps its size and its cells.
void TestTicker::survivesAShrunkBlock()
{
    QFETCH(int, size);
    const QString name = uniqueName();
    KToviFastTicker ticker(name);
    QVERIFY(ticker.set(1, 42));

    const QString file = platform::ipcDirectory().isEmpty() ? QString() : platform::ipcObjectPath(name, "shm");
    platform::SharedMemorySegment peer(name);
    if (file.isEmpty()) {
        // No backend opens a block of 0 bytes: that row asks for 1.
        QVERIFY2(peer.createOrOpen(std::uint32_t(qMax(size, 1))) && peer.map(), qPrintable(peer.errorString()));
        QCOMPARE(peer.mappedSize(), tovi::KWinSharedMemory::blockSize());
    } else {
        QVERIFY(QFile::resize(file, size));
    }

    // Cell 1 is bytes 4 to 7: within what a truncation leaves, it keeps its value.
    QCOMPARE(ticker.get(1, -1), file.isEmpty() || size >= 8 ? 42 : 0);
    QVERIFY(ticker.set(1, 7));
    ticker.add(1, 1);
    QVERIFY(ticker.compareAndSet(1, 8, 9));
    QCOMPARE(ticker.get(1, -1), 9);
    if (!file.isEmpty())
        QCOMPARE(QFileInfo(file).size(), qint64(tovi::KWinSharedMemory::blockSize()));
}

QTEST_GUILESS_MAIN(TestTicker)
#include "tst_ticker.moc"
