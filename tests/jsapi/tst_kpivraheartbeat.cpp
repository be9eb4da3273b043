/*
 * Checks the heartbeat monitor that a page starts with regHeartbeatMonitor. The table-driven tests
 * cover how a requested interval becomes a period, once through a page call and the log record it
 * leaves, and once by asking KPivraHeartbeat directly. The others cover missed beats: one calls
 * the timeout slot by hand, one lets the real timer run until the dialog is gone, and one beats
 * from page script and expects no timeout.
 */
#include "bridgetestcase.h"
#include "dialog/kpivrawebdialog.h"
#include "host/shellbrowserwidget.h"
#include "jsapi/kpivraheartbeat.h"
#include "jsapi/kpivrajsapi.h"
#include "popuppage.h"
#include "shelltestmain.h"

#include <QElapsedTimer>
#include <QWebFrame>
#include <QtTest>

using namespace bridgetest;

// The heartbeat a page asks for: its period, the misses that close the page's dialog, and a
// beating page that stays.
class TestKPivraHeartbeat : public BridgeTestCase
{
    Q_OBJECT
public:
    TestKPivraHeartbeat()
        : BridgeTestCase(QStringLiteral("tst_kpivraheartbeat"))
    {
    }

private slots:
    void heartbeatInterval_data();
    void heartbeatInterval();
    void boundedInterval_data();
    void boundedInterval();
    void heartbeatMisses();
    void heartbeatTimeoutClosesTheDialog();
    void beatingPageStaysOpen();
};

void TestKPivraHeartbeat::heartbeatInterval_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<int>("period");

    // Requests are held between 1000 and 6000 ms: 500 rises to 1000, 10000 drops to 6000, 3000
    // stays. An interval that is missing or no number gives the least period, not an error.
    QTest::newRow("below the least") << "{interval: 500}" << 1000;
    QTest::newRow("above the most") << "{interval: 10000}" << 6000;
    QTest::newRow("not a number") << "{interval: 'abc'}" << 1000;
    QTest::newRow("within") << "{interval: 3000}" << 3000;
    QTest::newRow("as text") << "{interval: '2500'}" << 2500;
    QTest::newRow("missing") << "{}" << 1000;
}

void TestKPivraHeartbeat::heartbeatInterval()
{
    QFETCH(QString, arguments);
    QFETCH(int, period);

    KPivraWebDialog *dialog = openDialog();
    QVERIFY(dialog);
    // The answer is the same for each row, so the period in force shows only in the log record,
    // whose text ends in a space.
    QCOMPARE(popuppage::call(dialog, QStringLiteral("regHeartbeatMonitor"), arguments), none);
    QCOMPARE(recordsOf(QStringLiteral("KPivraJsApi::regHeartbeatMonitor")),
             QStringList{QStringLiteral("KPivraJsApi::regHeartbeatMonitor %1 ").arg(period)});
}

// Timeouts driven by hand: the first missed period only counts, a beat forgets it, the second
// missed period in a row closes the dialog.
void TestKPivraHeartbeat::heartbeatMisses()
{
    // A QPointer, because the dialog is deleted during the test and has to read as null
    // afterwards.
    QPointer<KPivraWebDialog> dialog = openDialog();
    QVERIFY(dialog);
    auto *api = qobject_cast<KPivraJsApi *>(dialog->browserWidget()->jsApi());
    QVERIFY(api);
    // The longest period, so that the real timer does not fire between the timeouts below and add
    // a miss of its own.
    QCOMPARE(popuppage::call(dialog, QStringLiteral("regHeartbeatMonitor"), QStringLiteral("{interval: 6000}")), none);

    api->onHeartBeatTimeout();
    QCOMPARE(popuppage::call(dialog, QStringLiteral("heartbeat")), none);
    api->onHeartBeatTimeout();
    // Gives a queued close the chance to run before the checks that the dialog is still there.
    QCoreApplication::processEvents();
    QVERIFY(dialog);
    QVERIFY(eventsNamed(QStringLiteral("ktovi_pivra_dialogclose")).isEmpty());

    api->onHeartBeatTimeout();
    QTRY_VERIFY(dialog.isNull());
    QCOMPARE(eventsNamed(QStringLiteral("ktovi_pivra_dialogclose")),
             QStringList{QStringLiteral("ktovi_pivra_dialogclose caller=client pb=1000")});
    // The counts run 1, 1, 2. Without the beat after the first timeout, the second would already
    // count 2 and close the dialog.
    QCOMPARE(recordsOf(QStringLiteral("KPivraJsApi::onHeartBeatTimeout")),
             (QStringList{QStringLiteral("KPivraJsApi::onHeartBeatTimeout 1 "),
                          QStringLiteral("KPivraJsApi::onHeartBeatTimeout 1 "),
                          QStringLiteral("KPivraJsApi::onHeartBeatTimeout 2 "),
                          QStringLiteral("KPivraJsApi::onHeartBeatTimeout about to close ")}));
}

void TestKPivraHeartbeat::heartbeatTimeoutClosesTheDialog()
{
    QPointer<KPivraWebDialog> dialog = openDialog();
    QVERIFY(dialog);
    // Started before the monitor, so the time measured cannot come out shorter than the monitor's
    // own. The lower bound of 1900 is two periods of 1000 less 5 percent, the tolerance of Qt's
    // coarse timers.
    QElapsedTimer elapsed;
    elapsed.start();
    QCOMPARE(popuppage::call(dialog, QStringLiteral("regHeartbeatMonitor"), QStringLiteral("{interval: 1000}")), none);

    QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), 6000);
    // Two whole periods without a beat.
    QVERIFY2(elapsed.elapsed() >= 1900, qPrintable(QString::number(elapsed.elapsed())));
    QCOMPARE(eventsNamed(QStringLiteral("ktovi_pivra_dialogclose")),
             QStringList{QStringLiteral("ktovi_pivra_dialogclose caller=client pb=1000")});
}

void TestKPivraHeartbeat::beatingPageStaysOpen()
{
    QPointer<KPivraWebDialog> dialog = openDialog();
    QVERIFY(dialog);
    QCOMPARE(popuppage::call(dialog, QStringLiteral("regHeartbeatMonitor"), QStringLiteral("{interval: 1000}")), none);
    // A beat every 300 ms puts about three into each period, so one late beat is no miss. The
    // beats are sent while the wait below runs the event loop.
    popuppage::frame(dialog)
        ->evaluateJavaScript(QStringLiteral("setInterval(function () { kpivra.call('heartbeat'); }, 300);"));

    // About three periods of beats.
    QTRY_VERIFY_WITH_TIMEOUT(recordsOf(QStringLiteral("KPivraJsApi::heartbeat")).size() >= 10 || !dialog, 10000);
    // The wait also ends when the dialog goes, so this tells the two outcomes apart. The filter
    // "eart" matches both spellings in the log, "Heartbeat" and "HeartBeat".
    QVERIFY2(dialog, qPrintable(records().filter(QStringLiteral("eart")).join(QLatin1Char('\n'))));
    QVERIFY(recordsOf(QStringLiteral("KPivraJsApi::onHeartBeatTimeout")).isEmpty());
}

void TestKPivraHeartbeat::boundedInterval_data()
{
    QTest::addColumn<QString>("requested");
    QTest::addColumn<int>("period");

    // Both limits are themselves allowed: 1000 and 6000 stay, while 999 and 6001 move by one.
    QTest::newRow("just below the least") << "999" << 1000;
    QTest::newRow("the least") << "1000" << 1000;
    QTest::newRow("the most") << "6000" << 6000;
    QTest::newRow("just above the most") << "6001" << 6000;
    QTest::newRow("negative") << "-3000" << 1000;
    QTest::newRow("empty") << "" << 1000;
    // Not rounded or cut to 2500: text that is no whole number counts as unreadable and gives the
    // least period.
    QTest::newRow("fraction: no whole number") << "2500.5" << 1000;
}

void TestKPivraHeartbeat::boundedInterval()
{
    QFETCH(QString, requested);
    QFETCH(int, period);

    QCOMPARE(KPivraHeartbeat::boundedInterval(requested), period);
}

KPIVRA_SHELL_TEST_MAIN(TestKPivraHeartbeat)
#include "tst_kpivraheartbeat.moc"
