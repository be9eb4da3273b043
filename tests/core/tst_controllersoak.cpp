// Long runs of the controller in one host process: every ordinary host message rebuilds it, and
// a thousand of them in a row leave no descriptor, thread or file mapping behind. Run by the
// sanitizer build, the same run shows that nothing the controllers allocated is leaked.

#include "core/kpivra.h"
#include "core/pluginexports.h"
#include "host/hostlog.h"
#include "host/shellmainwindow.h"
#include "shelltestmain.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QtTest>

namespace {

int entriesIn(const char *dir)
{
    return QDir(QLatin1String(dir)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size();
}

// Mappings of files: the named objects' blocks, libraries, anything else mapped from a path.
// Anonymous mappings are left out: they are the allocator's, whose arenas and cache of thread
// stacks grow as threads come and go, up to bounds of its own (memory is the bench's to measure).
int fileMappings()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return -1;
    int count = 0;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        if (line.contains(" /"))
            ++count;
    }
    return count;
}

struct ProcessCounts
{
    int descriptors = entriesIn("/proc/self/fd");
    int threads = entriesIn("/proc/self/task");
    int maps = fileMappings();
};

void settleEvents()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// The counts once the threads are back to `threads`: a thread that a controller has joined can
// still be listed for a moment while the system ends it.
ProcessCounts quietCounts(int threads)
{
    settleEvents();
    // A thread that stays is reported by the caller's comparison of the counts.
    static_cast<void>(QTest::qWaitFor([threads] { return entriesIn("/proc/self/task") <= threads; }, 5000));
    return ProcessCounts();
}

} // namespace

class TestControllerSoak : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void ordinaryMessagesInARow_data();
    void ordinaryMessagesInARow();

private:
    TestEnvironment m_environment{QStringLiteral("tst_controllersoak")};
    std::unique_ptr<ShellMainWindow> m_window;
    int m_threadsWithoutController = 0;
};

void TestControllerSoak::initTestCase()
{
    HostLog::setLogFile(m_environment.tempPath(QStringLiteral("host.log")));
    m_window = std::make_unique<ShellMainWindow>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_threadsWithoutController = ProcessCounts().threads;
}

void TestControllerSoak::ordinaryMessagesInARow_data()
{
    QTest::addColumn<int>("messages");
    QTest::addColumn<bool>("eventLoopBetween"); // or the messages back to back
    QTest::newRow("1000, the event loop turning between them") << 1000 << true;
    QTest::newRow("1000 back to back") << 1000 << false;
}

void TestControllerSoak::ordinaryMessagesInARow()
{
    QFETCH(int, messages);
    QFETCH(bool, eventLoopBetween);
    // The first controllers set up what lives as long as the process (the growth-service
    // bridge, Qt's own threads and caches).
    for (int i = 0; i < 20; ++i) {
        QCOMPARE(AcceptHostMessage(0, 0, u"warm up", 0, nullptr), 99);
        settleEvents();
    }
    // Counted while no controller runs: a live one's thread may still be starting.
    AcceptHostMessage(0, 0, u"QxoHost:QueryProcessExit", 0, nullptr);
    const ProcessCounts before = quietCounts(m_threadsWithoutController);

    for (int i = 0; i < messages; ++i) {
        QCOMPARE(AcceptHostMessage(0, 0, u"ordinary", 0, nullptr), 99);
        QVERIFY(KPivra::instance());
        if (eventLoopBetween)
            settleEvents();
    }
    AcceptHostMessage(0, 0, u"QxoHost:QueryProcessExit", 0, nullptr);
    QVERIFY(!KPivra::instance());
    const ProcessCounts after = quietCounts(m_threadsWithoutController);
    QCOMPARE(after.descriptors, before.descriptors);
    QCOMPARE(after.threads, before.threads);
    QCOMPARE(after.maps, before.maps);
}

KPIVRA_SHELL_TEST_MAIN(TestControllerSoak)
#include "tst_controllersoak.moc"
