#include "controllerfixture.h"
#include "core/kpivra.h"
#include "growth/ktovifastticker.h"
#include "growth/sharednames.h"
#include "host/shellmainwindow.h"
#include "outputfiles.h"
#include "peerprocess.h"
#include "shelltestmain.h"
#include "testenvironment.h"

#include <QtTest>


using namespace controllerfixture;

namespace {

// A report without an action still adds an empty string, so the size of the list can serve as a
// read position.
QStringList actionsIn(const QString &path)
{
    QStringList actions;
    for (const QJsonObject &report : jsonLines(path))
        actions << report.value(QStringLiteral("action")).toString();
    return actions;
}

} // namespace

// Launch, activity and usage reports, as they reach the growth service's library.
class TestUsageReports : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void launchReportOncePerController();
    void heartbeatOnlyAfterInput();
    void usageReportPacing_data();
    void usageReportPacing();
    void usageReportComesFromTheElectedProcess();

private:
    QStringList newReports();

    TestEnvironment m_environment{QStringLiteral("tst_usagereports")};
    // Initialised from m_environment, so it has to stay declared after it.
    QString m_reportFile = m_environment.tempPath(QStringLiteral("reports.jsonl"));
    int m_seen = 0;
    std::unique_ptr<ShellMainWindow> m_window;
};

void TestUsageReports::initTestCase()
{
    qputenv("KTOVI_REPORT_FILE", m_reportFile.toUtf8());
    // As a host loads the growth service's library: for good.
    QLibrary library(QStringLiteral(KPIVRA_KTOVI_LIBRARY));
    library.setLoadHints(QLibrary::PreventUnloadHint | QLibrary::ExportExternalSymbolsHint);
    QVERIFY2(library.load(), qPrintable(library.errorString()));
    m_window = std::make_unique<ShellMainWindow>();
}

void TestUsageReports::init()
{
    // Runs before each data row as well, so intervals written by one row do not reach the next,
    // and reports left over from it are skipped.
    writeSettings({});
    newReports();
}

void TestUsageReports::cleanupTestCase()
{
    removeController();
}

// The reports the library received since the last call.
QStringList TestUsageReports::newReports()
{
    const QStringList all = actionsIn(m_reportFile);
    // With three reports seen and five in the file, this returns the last two and m_seen becomes
    // 5.
    const QStringList added = all.mid(m_seen);
    m_seen = int(all.size());
    return added;
}

void TestUsageReports::launchReportOncePerController()
{
    // At opacity 0.5 the shown main window does not count as visible.
    m_window->setWindowOpacity(0.5);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    newController();
    QCOMPARE(newReports(), QStringList());

    // The opacity has to be back at 1.0 before the splash ends, since the window must count as
    // visible for the launch report to go out.
    m_window->setWindowOpacity(1.0);
    m_window->finishSplash();
    QCOMPARE(newReports(), QStringList{QStringLiteral("orvelLaunch")});
    // Both notifications are repeated by hand: this controller has already reported its launch, so
    // neither may add a second report.
    KPivra::instance()->onFirstMainwindowShown(m_window.get());
    KPivra::instance()->onMainWindowSplashFinished();
    QCOMPARE(newReports(), QStringList());

    newController(); // visible now: a new controller reports at once
    QCOMPARE(newReports(), QStringList{QStringLiteral("orvelLaunch")});
}

void TestUsageReports::heartbeatOnlyAfterInput()
{
    newController();
    // The window is still shown after the launch test, so the new controller reports a launch at
    // once; that report is dropped here.
    newReports();
    KPivra *controller = KPivra::instance();
    controller->onUseTimeout();
    QCOMPARE(newReports(), QStringList());

    // One key press pays for one report: the next timeout sends it and the timeout after that
    // finds no new input.
    QTest::keyClick(m_window.get(), Qt::Key_A);
    controller->onUseTimeout();
    const QList<QJsonObject> reports = jsonLines(m_reportFile);
    QCOMPARE(newReports(), QStringList{QStringLiteral("heartBeat_forward")});
    QCOMPARE(reports.last().value(QStringLiteral("app")).toString(), QCoreApplication::applicationName());
    controller->onUseTimeout();
    QCOMPARE(newReports(), QStringList());
}

void TestUsageReports::usageReportPacing_data()
{
    QTest::addColumn<int>("countUseTimerInterval");
    QTest::addColumn<int>("activityFlag");
    QTest::addColumn<int>("consumedBefore");
    QTest::addColumn<int>("consumedAfter");
    QTest::addColumn<bool>("reported");

    // Five flags of 360000 make 1800000, the period that is reported as 1800. Counts of 2 and 3
    // become 3 and 4 without a report; a count of 4 becomes 5, which sends the report and starts
    // again at 0. An interval of 2000000 exceeds the period, so a single flag is enough, and
    // interval 0 also reports at the first flag.
    QTest::newRow("flag not raised") << 360000 << 0 << 3 << 3 << false;
    QTest::newRow("third of five") << 360000 << 1 << 2 << 3 << false;
    QTest::newRow("fourth of five") << 360000 << 1 << 3 << 4 << false;
    QTest::newRow("fifth of five") << 360000 << 1 << 4 << 0 << true;
    QTest::newRow("check period longer than the report period") << 2000000 << 1 << 0 << 0 << true;
    QTest::newRow("check interval 0") << 0 << 1 << 7 << 0 << true;
}

void TestUsageReports::usageReportPacing()
{
    QFETCH(int, countUseTimerInterval);
    QFETCH(int, activityFlag);
    QFETCH(int, consumedBefore);

    writeSettings({{QStringLiteral("countUseTimerInterval"), countUseTimerInterval}});
    newController();
    newReports();
    // The expected counts hold for the process with the check role, so a role held elsewhere fails
    // here and not as a puzzling count below.
    QVERIFY(KPivra::instance()->holdsCheckRole());
    KToviFastTicker ticker(QLatin1String(sharednames::tickCounter));
    // The cells are written and the slot is called without a return to the event loop, so no timer
    // of this thread can take the flag in between.
    QVERIFY(ticker.set(sharednames::activityCell, activityFlag));
    QVERIFY(ticker.set(sharednames::consumedFlagsCell, consumedBefore));

    KPivra::instance()->onCheckTimout();

    // Zero in every row: a raised flag is taken by the check, and one that was not raised stays
    // down.
    QCOMPARE(ticker.get(sharednames::activityCell, -1), 0);
    QTEST(ticker.get(sharednames::consumedFlagsCell, -1), "consumedAfter");
    QFETCH(bool, reported);
    QCOMPARE(newReports(), reported ? QStringList{QStringLiteral("heartBeat")} : QStringList());
    if (reported) {
        const QJsonObject usage = jsonLines(m_reportFile).last();
        QCOMPARE(usage.value(QStringLiteral("type")).toString(), QStringLiteral("orveluse"));
        QCOMPARE(usage.value(QStringLiteral("interval")).toInt(), 1800);
        QCOMPARE(usage.value(QStringLiteral("app")).toString(), QCoreApplication::applicationName());
    }
}

void TestUsageReports::usageReportComesFromTheElectedProcess()
{
    // This process gives up the role; two host processes count, a report per consumed flag.
    removeController();
    // With a count interval and a report period of 50 each, one flag fills the period, so every
    // consumed flag gives one report.
    writeSettings({{QStringLiteral("checkUseTimerInterval"), 50},
                   {QStringLiteral("countUseTimerInterval"), 50},
                   {QStringLiteral("orveluseReportInteval"), 50}});
    const QString firstReports = m_environment.tempPath(QStringLiteral("first.jsonl"));
    const QString secondReports = m_environment.tempPath(QStringLiteral("second.jsonl"));
    // Each host process loads the growth service's library, which writes to its own file.
    auto startHost = [](const QString &reports) {
        // A child inherits the environment as it is when it starts, so the report path is set just
        // before each start and put back once both hosts run.
        qputenv("KPIVRA_LOAD_KTOVI", "1");
        qputenv("KTOVI_REPORT_FILE", reports.toUtf8());
        return std::make_unique<PeerProcess>(QStringLiteral(KPIVRA_COREPEER), QStringList{QStringLiteral("controller")});
    };
    auto first = startHost(firstReports);
    // Waiting for this line before starting the second host settles the election: the first holds
    // the role and the second finds it taken.
    QCOMPARE(first->nextLine(), QStringLiteral("role 1"));
    auto second = startHost(secondReports);
    QCOMPARE(second->nextLine(), QStringLiteral("role 0"));
    qunsetenv("KPIVRA_LOAD_KTOVI");
    qputenv("KTOVI_REPORT_FILE", m_reportFile.toUtf8());

    KToviFastTicker ticker(QLatin1String(sharednames::tickCounter));
    ticker.set(sharednames::activityCell, 1); // this process is the third participant
    QTRY_COMPARE_WITH_TIMEOUT(actionsIn(firstReports).count(QStringLiteral("heartBeat")), 1, 10000);
    QTRY_COMPARE(ticker.get(sharednames::activityCell, -1), 0);
    QCOMPARE(actionsIn(secondReports).count(QStringLiteral("heartBeat")), 0);

    // With the first host gone, the second has to take over and prints a new role line. The flag
    // is raised only after that line, so the report can be expected in the second file while the
    // first file keeps its single one.
    first->kill();
    QCOMPARE(second->nextLine(), QStringLiteral("role 1"));
    ticker.set(sharednames::activityCell, 1);
    QTRY_COMPARE_WITH_TIMEOUT(actionsIn(secondReports).count(QStringLiteral("heartBeat")), 1, 10000);
    QCOMPARE(actionsIn(firstReports).count(QStringLiteral("heartBeat")), 1);
}

KPIVRA_SHELL_TEST_MAIN(TestUsageReports)
#include "tst_usagereports.moc"
