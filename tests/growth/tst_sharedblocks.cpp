/*
 * Starts writer processes that put numbered messages into the shared message block while this
 * process takes them out, then checks that none was lost, doubled or put out of order. A named
 * event wakes the reader, and the block carries the data. Each message reads "writer.number",
 * which lets the reader sort what it took by writer and compare it with the full expected list.
 */
#include "growth/kwinsharedmemory.h"
#include "growth/messageblock.h"
#include "growth/sharednames.h"
#include "peerprocess.h"
#include "platform/autoresetevent.h"
#include "testenvironment.h"

#include <QtTest>

#include <map>
#include <memory>
#include <vector>

// The message block between real processes: several writers, one reader.
class TestSharedBlocks : public QObject
{
    Q_OBJECT

private slots:
    void everyMessageIsTakenOnceAndInOrder_data();
    void everyMessageIsTakenOnceAndInOrder();

private:
    TestEnvironment m_environment{QStringLiteral("tst_sharedblocks")};
};

void TestSharedBlocks::everyMessageIsTakenOnceAndInOrder_data()
{
    QTest::addColumn<QStringList>("writerPrograms");
    const QString peer = QStringLiteral(KPIVRA_BLOCKPEER);
    QTest::newRow("one writer") << QStringList{peer};
    QTest::newRow("three writers") << QStringList{peer, peer, peer};
    // The block's layout does not depend on the width of a pointer.
    QTest::newRow("a 32-bit writer beside this process")
        << QStringList{QStringLiteral(KPIVRA_BLOCKPEER_32BIT), peer};
}

void TestSharedBlocks::everyMessageIsTakenOnceAndInOrder()
{
    QFETCH(QStringList, writerPrograms);
    // A null QString equals an empty one, so this finds a row whose program path was configured as
    // empty.
    if (writerPrograms.contains(QString())) {
        QSKIP("no 32-bit build of the peer was given (KPIVRA_BLOCKPEER_32BIT)");
    }
    for (const QString &program : writerPrograms) {
        // A trial run before the real one: a program that cannot start here prints no line, and
        // the row is skipped instead of failing.
        PeerProcess probe(program, {QStringLiteral("bits")});
        const QString bits = probe.nextLine();
        if (bits.isEmpty())
            QSKIP(qPrintable(program + QLatin1String(" does not run here")));
        // Without this check a 64-bit program under that path would pass the row without testing
        // mixed widths.
        if (program == QLatin1String(KPIVRA_BLOCKPEER_32BIT))
            QCOMPARE(bits, QStringLiteral("bits 32"));
    }

    // The reader holds the block from the start, as the plug-in does: on Windows a block
    // lives only while some process has it open.
    const auto block = tovi::KWinSharedMemory::open(QLatin1String(sharednames::messageBlock));
    QVERIFY(block->data());
    // Messages left over from before would be counted below.
    messageblock::take(*block);
    platform::AutoResetEvent arrived(QLatin1String(sharednames::messageEvent));
    QVERIFY(arrived.isValid());

    // Three writers give 900 messages in total.
    constexpr int perWriter = 300;
    std::vector<std::unique_ptr<PeerProcess>> writers;
    for (int i = 0; i < writerPrograms.size(); ++i) {
        writers.push_back(std::make_unique<PeerProcess>(
            writerPrograms.at(i), QStringList{QStringLiteral("write"), QString::number(i),
                                              QString::number(perWriter)}));
    }

    std::map<int, QStringList> taken; // writer -> its messages, in the order they were taken
    int count = 0;
    QDeadlineTimer deadline(120000);
    while (count < perWriter * writerPrograms.size() && !deadline.hasExpired()) {
        // The result is not looked at. Several signals can merge into one wake-up, so the block is
        // read after each wait, and a missed signal costs a second at most.
        platform::AutoResetEvent::waitAny({&arrived}, 1000);
        for (const QString &message : messageblock::take(*block)) {
            // The part before the first dot is the writer: "2.17" goes to writer 2.
            taken[message.section(QLatin1Char('.'), 0, 0).toInt()] << message;
            ++count;
        }
    }
    // Once each writer has reported its end, the block must be empty; a surplus message would show
    // up in the next check.
    for (auto &writer : writers)
        QCOMPARE(writer->nextLine(), QStringLiteral("done"));
    QCOMPARE(messageblock::take(*block), QStringList());
    for (int i = 0; i < writerPrograms.size(); ++i) {
        QStringList expected;
        for (int n = 0; n < perWriter; ++n)
            expected << QString::number(i) + QLatin1Char('.') + QString::number(n);
        // Order is checked within one writer. How the messages of different writers interleave is
        // left open.
        QCOMPARE(taken[i], expected);
    }
}

QTEST_GUILESS_MAIN(TestSharedBlocks)
#include "tst_sharedblocks.moc"
