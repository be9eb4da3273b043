/*
 * Runs the command line tool as a process of its own and checks, from this process, what it left
 * in the shared message block and the tick counter. init() empties the block before each test. A
 * test then starts the tool through runTool() and reads the shared state back with takeMessages()
 * or a KToviFastTicker. The refusal tests ask for a non-zero exit code, a fitting error text and
 * shared contents that did not change.
 */
#include "growth/ktovifastticker.h"
#include "growth/kwinsharedmemory.h"
#include "growth/messageblock.h"
#include "growth/sharednames.h"
#include "platform/ipcnamespace.h"
#include "testenvironment.h"

#include <QtTest>

namespace {

struct ToolRun
{
    // Stays apart from 0, so a run that crashed or did not end in time cannot pass for a success.
    int exitCode = -1;
    QString output;
    QString errors;
};

// Runs the tool once, waits for it and returns its exit code and both output streams, decoded as
// UTF-8. A null scope lets the tool inherit this process's environment.
ToolRun runTool(const QStringList &arguments, const QString &scope = QString())
{
    QProcess tool;
    // isNull() rather than isEmpty(): an empty but non-null scope would still be passed on.
    if (!scope.isNull()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KPIVRA_IPC_SCOPE"), scope);
        tool.setProcessEnvironment(environment);
    }
    tool.start(QStringLiteral(KPIVRA_KTOVI), arguments, QIODevice::ReadOnly | QIODevice::Text); // any line ends
    tool.waitForFinished(30000);
    return {tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1,
            QString::fromUtf8(tool.readAllStandardOutput()), QString::fromUtf8(tool.readAllStandardError())};
}

// Reading also empties the block, so a second call right after the first returns an empty list.
QStringList takeMessages()
{
    const auto block = tovi::KWinSharedMemory::open(QLatin1String(sharednames::messageBlock));
    return messageblock::take(*block);
}

} // namespace

// The growth-service stand-in tool against the objects the plug-in reads.
class TestKtoviTool : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void sendAppendsAfterPendingMessages();
    void refusals_data();
    void refusals();
    void tickAndCells();
    void refusedLockWritesNothing_data();
    void refusedLockWritesNothing();

private:
    // Members are constructed in the order they are declared, so the environment is set up before
    // m_block opens the shared block, and it is torn down after the block is closed.
    TestEnvironment m_environment{QStringLiteral("tst_ktovitool")};
    // Held for the whole test, as the plug-in holds it: on Windows a block lives only while
    // some process has it open, and the tool exits after each run.
    const std::unique_ptr<tovi::KWinSharedMemory> m_block =
        tovi::KWinSharedMemory::open(QLatin1String(sharednames::messageBlock));
};

void TestKtoviTool::init()
{
    // The result is dropped on purpose: what counts is that messages left by an earlier test are
    // gone.
    takeMessages();
}

void TestKtoviTool::sendAppendsAfterPendingMessages()
{
    QCOMPARE(runTool({QStringLiteral("send"), QStringLiteral("first")}).exitCode, 0);
    // One run may carry several messages. This run must keep "first", still pending from the run
    // before, and add its two after it.
    QCOMPARE(runTool({QStringLiteral("send"), QStringLiteral("{\"id\":2}"), QStringLiteral("\u00fcml\u00e4ut")}).exitCode, 0);
    QCOMPARE(takeMessages(),
             (QStringList{QStringLiteral("first"), QStringLiteral("{\"id\":2}"), QStringLiteral("\u00fcml\u00e4ut")}));
    // The take above must have removed what it returned.
    QCOMPARE(takeMessages(), QStringList());
}

void TestKtoviTool::refusals_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("scope");
    QTest::addColumn<QString>("errorText");

    // Eight characters shorter than the whole block, and still expected to be refused.
    const QString fillsTheBlock(int(tovi::KWinSharedMemory::blockSize()) - 8, QLatin1Char('x'));
    QTest::newRow("does not fit") << QStringList{QStringLiteral("send"), fillsTheBlock} << QString()
                                  << QStringLiteral("nothing was written");
    // The first message would fit alone, but a send is all or nothing: "fits" must not be written
    // either.
    QTest::newRow("second message does not fit")
        << QStringList{QStringLiteral("send"), QStringLiteral("fits"), fillsTheBlock} << QString()
        << QStringLiteral("nothing was written");
    QTest::newRow("separator inside a message")
        << QStringList{QStringLiteral("send"), QStringLiteral("a|||b")} << QString() << QStringLiteral("|||");
    // A bar next to the separator would move into the neighbouring message when read back.
    QTest::newRow("message ending in a bar")
        << QStringList{QStringLiteral("send"), QStringLiteral("a|"), QStringLiteral("b")} << QString()
        << QStringLiteral("begin or end");
    // With the separator in between, this row puts five bars between a and b and the row above
    // puts four, so the joined text no longer shows where a message ends.
    QTest::newRow("message beginning with a bar")
        << QStringList{QStringLiteral("send"), QStringLiteral("a"), QStringLiteral("||b")} << QString()
        << QStringLiteral("begin or end");
    QTest::newRow("no message") << QStringList{QStringLiteral("send")} << QString() << QStringLiteral("no message");
    // The scope reaches the tool's environment alone; this process goes on reading its own block.
    QTest::newRow("objects cannot be opened")
        << QStringList{QStringLiteral("send"), QStringLiteral("m")} << QStringLiteral("../elsewhere")
        << QStringLiteral("cannot open");
    QTest::newRow("unknown command") << QStringList{QStringLiteral("sned")} << QString() << QStringLiteral("unknown");
}

void TestKtoviTool::refusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, scope);
    QFETCH(QString, errorText);

    // Something has to be pending beforehand, so that the last check can tell an untouched block
    // from one that was emptied or overwritten.
    QCOMPARE(runTool({QStringLiteral("send"), QStringLiteral("pending")}).exitCode, 0);
    const ToolRun run = runTool(arguments, scope);
    QVERIFY(run.exitCode != 0);
    QVERIFY2(run.errors.contains(errorText), qPrintable(run.errors));
    QCOMPARE(takeMessages(), QStringList{QStringLiteral("pending")});
}

void TestKtoviTool::tickAndCells()
{
    // init() does not reset the counter, so both cells get known values here. The tick must raise
    // cell 0 from 0 to 1, and cell 1 must keep its 3.
    KToviFastTicker ticker(QLatin1String(sharednames::tickCounter));
    QVERIFY(ticker.set(0, 0));
    QVERIFY(ticker.set(1, 3));
    QCOMPARE(runTool({QStringLiteral("tick")}).exitCode, 0);
    QCOMPARE(ticker.get(0, -1), 1);
    const ToolRun cells = runTool({QStringLiteral("cells")});
    QCOMPARE(cells.exitCode, 0);
    // One line per cell shown, as index, space and value.
    QCOMPARE(cells.output, QStringLiteral("0 1\n1 3\n"));
}

void TestKtoviTool::refusedLockWritesNothing_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("block"); // whose lock is refused

    QTest::newRow("send") << QStringList{QStringLiteral("send"), QStringLiteral("unlocked")}
                          << QString::fromLatin1(sharednames::messageBlock);
    QTest::newRow("tick") << QStringList{QStringLiteral("tick")} << QString::fromLatin1(sharednames::tickCounter);
}

void TestKtoviTool::refusedLockWritesNothing()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, block);

    // Gives the cell a known value for the last comparison.
    QVERIFY(KToviFastTicker(QLatin1String(sharednames::tickCounter)).set(sharednames::activityCell, 0));
    // A directory in place of the lock's file: the lock cannot be taken, so the block is left alone.
    if (platform::ipcDirectory().isEmpty())
        QSKIP("named objects are kernel objects here: there is no lock file to put something in place of");
    const QString lock = platform::ipcObjectPath(block + QLatin1String(sharednames::blockLockSuffix), "mutex");
    // remove() fails on a missing file, so this also makes sure that the path is the one the
    // block's lock really uses.
    QVERIFY(QFile::remove(lock));
    QVERIFY(QDir().mkdir(lock));
    const ToolRun run = runTool(arguments);
    // Comes before the checks because a failed check returns at once, and the directory would then
    // stay in the way of later locking, including that of takeMessages() below.
    QVERIFY(QDir().rmdir(lock));
    QVERIFY(run.exitCode != 0);
    QVERIFY2(run.errors.contains(QStringLiteral("cannot")), qPrintable(run.errors));
    // Both blocks are checked for both rows, whichever lock was refused.
    QCOMPARE(takeMessages(), QStringList());
    QCOMPARE(KToviFastTicker(QLatin1String(sharednames::tickCounter)).get(sharednames::activityCell, -1), 0);
}

QTEST_GUILESS_MAIN(TestKtoviTool)
#include "tst_ktovitool.moc"
