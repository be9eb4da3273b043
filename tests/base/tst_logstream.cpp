/*
 * Checks the text of log records, when they are written, and that logging costs nothing while it
 * is off. Each test builds records and compares them with the lines that records() reads back from
 * the log file. The switch and the log file are set through static calls and outlast a test, so
 * init sets both and cleanup resets them.
 */
#include "allocationcounter.h"
#include "base/logstream.h"
#include "growth/kwinsharedmemory.h"
#include "growth/sharednames.h"
#include "host/hostlog.h"
#include "outputfiles.h"
#include "platform/ipcnamespace.h"
#include "testenvironment.h"

#include <QtTest>

class TestLogStream : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void recordText_data();
    void recordText();
    void recordStartedOnIsWrittenAfterSwitchingOff();
    void finishWritesOnce();
    void loggingOffWritesAndAllocatesNothing();
    void macroEvaluatesItemsOnlyWhenOn_data();
    void macroEvaluatesItemsOnlyWhenOn();
    void sharedBlockLogsARefusedLock();

private:
    QStringList records() const { return hostLogRecords(m_logFile); }

    TestEnvironment m_environment{QStringLiteral("tst_logstream")};
    QString m_logFile;
    // Numbers the log files, not the records in them: it grows by one with each init.
    int m_records = 0;
};

void TestLogStream::init()
{
    // Qt Test calls init before every data row, so each row gets its own file, record-1.log, then
    // record-2.log, and cannot read another row's records.
    m_logFile = m_environment.tempPath(QStringLiteral("record-%1.log").arg(++m_records));
    HostLog::setLogFile(m_logFile);
    LogStream::setLogEnabled(true);
}

void TestLogStream::cleanup()
{
    LogStream::setLogEnabled(false);
    HostLog::setLogFile(QString());
}

using RecordBuilder = std::function<void()>;
// Lets a std::function travel through a test data column.
Q_DECLARE_METATYPE(RecordBuilder)

void TestLogStream::recordText_data()
{
    // The rows hold functions, not finished records, because this data function runs before init
    // has set the log file and switched logging on.
    QTest::addColumn<RecordBuilder>("build");
    QTest::addColumn<QString>("expected");

    // The tag and each item are followed by one blank, the last one too, hence the blank at the
    // end of every expected text.
    QTest::newRow("tag alone") << RecordBuilder([] { LogStream("KPivra::onFirstMainwindowShown"); })
                               << QStringLiteral("KPivra::onFirstMainwindowShown ");
    QTest::newRow("text, bool and number text")
        << RecordBuilder([] { LogStream("KPivra::canRequest") << "CanRequest(s):" << false << QStringLiteral("35"); })
        << QStringLiteral("KPivra::canRequest CanRequest(s): false 35 ");
    QTest::newRow("true is a word")
        << RecordBuilder([] { LogStream("T") << true; }) << QStringLiteral("T true ");
    // 8589934592 is 2 to the power of 33, so a value cut to 32 bits would show up as 0.
    QTest::newRow("numbers are decimal")
        << RecordBuilder([] { LogStream("T") << -17 << qint64(1) << qint64(8589934592); })
        << QStringLiteral("T -17 1 8589934592 ");
    // The tag's blank and the empty item's blank meet, which puts two blanks between T and x.
    QTest::newRow("empty text adds only a blank")
        << RecordBuilder([] { LogStream("T") << QString() << "x"; }) << QStringLiteral("T  x ");
    QTest::newRow("no tag") << RecordBuilder([] { LogStream() << "only" << 1; }) << QStringLiteral("only 1 ");
    QTest::newRow("blanks and unicode unchanged")
        << RecordBuilder([] { LogStream("T") << QStringLiteral("a b\tc \u00e9\u4e2d"); })
        << QStringLiteral("T a b\tc \u00e9\u4e2d ");
    // The macro form writes the very text of the plain form.
    QTest::newRow("macro: tag alone") << RecordBuilder([] { KPIVRA_LOG("KPivra::onFirstMainwindowShown"); })
                                      << QStringLiteral("KPivra::onFirstMainwindowShown ");
    QTest::newRow("macro: every kind of item")
        << RecordBuilder([] {
               const QStringList list{QStringLiteral("a"), QStringLiteral("b c")};
               // The empty last item adds nothing but its blank, so the expected text ends in two.
               KPIVRA_LOG("KPivra::onMessageArrive")
                   << "current msg list:" << list.join(QLatin1Char(';')) << false << -17 << qint64(8589934592)
                   << QString();
           })
        << QStringLiteral("KPivra::onMessageArrive current msg list: a;b c false -17 8589934592  ");
    // A null tag leaves out its blank as well: the record starts directly with the first item.
    QTest::newRow("macro: no tag") << RecordBuilder([] { KPIVRA_LOG(nullptr) << "only" << 1; })
                                   << QStringLiteral("only 1 ");
}

void TestLogStream::recordText()
{
    QFETCH(RecordBuilder, build);
    QFETCH(QString, expected);
    // The temporary record ends inside build(), so its line is in the file before records() reads
    // it.
    build();
    QCOMPARE(records(), QStringList{expected});
}

void TestLogStream::recordStartedOnIsWrittenAfterSwitchingOff()
{
    {
        LogStream record("T");
        // Switched off while the record is open: what counts is the state at construction, so the
        // later item and the write at the end of the scope still go through.
        LogStream::setLogEnabled(false);
        record << "still";
    }
    QCOMPARE(records(), QStringList{QStringLiteral("T still ")});
}

void TestLogStream::finishWritesOnce()
{
    {
        LogStream record("T");
        record << 1;
        // Writes "T 1 " and closes the record; the item 2, the second finish() and the destructor
        // must then add nothing.
        record.finish();
        record << 2;
        record.finish();
    }
    QCOMPARE(records(), QStringList{QStringLiteral("T 1 ")});
}

void TestLogStream::loggingOffWritesAndAllocatesNothing()
{
    LogStream::setLogEnabled(false);
    const QString text = QStringLiteral("a text item");
    long allocations = 0;
    {
        AllocationCounter counter;
        for (int i = 0; i < 100; ++i)
            LogStream("KPivra::onMessageArrive") << "current msg list:" << text << i << qint64(i) << true;
        // Read before the scope ends, so that the comparisons below are not part of the count.
        allocations = counter.count();
    }
    QCOMPARE(allocations, 0L);
    QVERIFY(records().isEmpty());

    // The counter does see allocations: the same record with logging on allocates.
    LogStream::setLogEnabled(true);
    AllocationCounter counter;
    LogStream("T") << text;
    QVERIFY(counter.count() > 0);
}

void TestLogStream::macroEvaluatesItemsOnlyWhenOn_data()
{
    QTest::addColumn<bool>("logging");
    QTest::addColumn<int>("evaluations");
    QTest::addColumn<QStringList>("expected");

    // With logging on, item() runs once for each of the two operands and numbers its text 1 and 2;
    // with logging off it must not run at all.
    QTest::newRow("on") << true << 2 << QStringList{QStringLiteral("T item 1 item 2 ")};
    QTest::newRow("off") << false << 0 << QStringList{};
}

void TestLogStream::macroEvaluatesItemsOnlyWhenOn()
{
    QFETCH(bool, logging);
    LogStream::setLogEnabled(logging);
    int evaluations = 0;
    // Each call raises the counter, which shows whether the macro evaluated its operands.
    const auto item = [&] { return QStringLiteral("item %1").arg(++evaluations); };
    long allocations = 0;
    {
        AllocationCounter counter;
        // Under an if without braces, as a call site may write it: the else stays the if's.
        if (evaluations == 0)
            KPIVRA_LOG("T") << item() << item();
        else
            QFAIL("the record took the else branch");
        allocations = counter.count();
    }
    QTEST(evaluations, "evaluations");
    QTEST(records(), "expected");
    // With logging on, building the item texts may allocate, so only the off row has a fixed
    // count.
    if (!logging)
        QCOMPARE(allocations, 0L);
}

// The shared blocks write to the same log as the rest of the plug-in.
void TestLogStream::sharedBlockLogsARefusedLock()
{
    if (platform::ipcDirectory().isEmpty())
        QSKIP("named objects are kernel objects here: there is no lock file to put something in place of");
    const QString name = QStringLiteral("tst_logstream_block");
    // A directory in place of the lock's file: the lock cannot be taken.
    const QString lock = platform::ipcObjectPath(name + QLatin1String(sharednames::blockLockSuffix), "mutex");
    // Clears a file left by an earlier run, since mkdir fails if the name is taken.
    QFile::remove(lock);
    QVERIFY(QDir().mkdir(lock));
    const auto block = tovi::KWinSharedMemory::open(name);
    // Removed as soon as open() has returned, so that a failing check below does not leave the
    // directory in the way of a later run.
    QVERIFY(QDir().rmdir(lock));
    QVERIFY(!block->data());
    const QStringList logged = records();
    QCOMPARE(logged.size(), 1);
    const QString expected = QStringLiteral("KWinSharedMemory::open cannot take the lock of ") + name + QLatin1Char(' ');
    // At least two characters must follow the expected start, so a line that ends with the name
    // and a blank, giving no reason, does not pass.
    QVERIFY2(logged.first().startsWith(expected) && logged.first().size() > expected.size() + 1,
             qPrintable(logged.first()));
}

QTEST_GUILESS_MAIN(TestLogStream)
#include "tst_logstream.moc"
