/*
 * Checks what an auto-reset event promises on every backend: sets made before a wait fold into
 * one, a successful wait consumes it, and waitAny answers with the lowest index that is set.
 * Unnamed events serve inside this process, while named ones are also opened by helper processes.
 * Those either run to completion through ipcpeer::run or stay alive as a PeerProcess that is read
 * line by line. The tests reuse one event name, so a passing test that sets this event also
 * consumes the set before it ends.
 */
#include "platform/autoresetevent.h"
#include "ipcpeerclient.h"
#include "peerprocess.h"
#include "testenvironment.h"

#include <QElapsedTimer>
#include <QTest>

#include <chrono>
#include <future>
#include <memory>

using platform::AutoResetEvent;

namespace {

const QString eventName = QStringLiteral("ktovi_full_{6c3bb555-e7ce-4568-90f2-b50a8c1e239d}");

bool isReady(const std::future<int> &result)
{
    // A zero wait only polls, so QTRY_VERIFY can repeat the check until its own time limit instead
    // of blocking in the future.
    return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

} // namespace

class TestAutoResetEvent : public QObject
{
    Q_OBJECT

private slots:
    void foldsPendingSetsIntoOneConsumption_data();
    void foldsPendingSetsIntoOneConsumption();
    void waitAnyTakesTheLowestSetIndex_data();
    void waitAnyTakesTheLowestSetIndex();
    void wakesABlockedWaiter();
    void oneSetWakesExactlyOneProcess();
    void timesOutWhenNothingIsSet();
    void failsOnInvalidEvents();

private:
    // Built with the test object, hence before the first test opens an event or starts a peer that
    // inherits the environment.
    TestEnvironment m_env{QStringLiteral("autoresetevent")};
};

void TestAutoResetEvent::foldsPendingSetsIntoOneConsumption_data()
{
    QTest::addColumn<bool>("named");
    QTest::addColumn<bool>("setByPeer");
    QTest::addColumn<int>("sets");

    QTest::newRow("unnamed, one set") << false << false << 1;
    QTest::newRow("unnamed, three sets") << false << false << 3;
    // A Linux pipe holds 65536 bytes by default, so 70000 sets of one byte each would overfill it;
    // set() must still succeed and a single wait must still consume them all.
    QTest::newRow("unnamed, more sets than the pipe holds") << false << false << 70000;
    QTest::newRow("named, one set") << true << false << 1;
    QTest::newRow("named, three sets") << true << false << 3;
    QTest::newRow("named, three sets by a process that has exited") << true << true << 3;
}

void TestAutoResetEvent::foldsPendingSetsIntoOneConsumption()
{
    QFETCH(bool, named);
    QFETCH(bool, setByPeer);
    QFETCH(int, sets);
    const auto event = named ? std::make_unique<AutoResetEvent>(eventName)
                             : std::make_unique<AutoResetEvent>();
    QVERIFY2(event->isValid(), qPrintable(event->errorString()));

    if (setByPeer) {
        // The set-event command prints nothing on success, so an empty string is the pass and a
        // failure would read "exit N". The peer has exited by then; the event held open here must
        // still carry its sets.
        QCOMPARE(ipcpeer::run({QStringLiteral("set-event"), eventName, QString::number(sets)}),
                 QString());
    } else {
        for (int i = 0; i < sets; ++i)
            QVERIFY(event->set());
    }
    QCOMPARE(AutoResetEvent::waitAny({event.get()}, 0), 0);
    // The second wait proves that the first one took all pending sets, not just one of them.
    QCOMPARE(AutoResetEvent::waitAny({event.get()}, 0), int(AutoResetEvent::WaitTimedOut));
}

void TestAutoResetEvent::waitAnyTakesTheLowestSetIndex_data()
{
    QTest::addColumn<bool>("setStop");
    QTest::addColumn<bool>("setMessage");
    QTest::addColumn<QList<int>>("results"); // of zero-wait calls, until the first timeout

    const int timedOut = AutoResetEvent::WaitTimedOut;
    QTest::newRow("nothing set") << false << false << QList<int>{timedOut};
    QTest::newRow("message only") << false << true << QList<int>{1, timedOut};
    QTest::newRow("stop only") << true << false << QList<int>{0, timedOut};
    QTest::newRow("both: stop first") << true << true << QList<int>{0, 1, timedOut};
}

void TestAutoResetEvent::waitAnyTakesTheLowestSetIndex()
{
    QFETCH(bool, setStop);
    QFETCH(bool, setMessage);
    QFETCH(QList<int>, results);
    AutoResetEvent stop;
    AutoResetEvent message(eventName);
    QVERIFY(stop.isValid() && message.isValid());
    // The message is set before stop, so the row with both set shows that the index decides and
    // not the order of setting: 0, then 1, then the timeout.
    if (setMessage)
        QVERIFY(message.set());
    if (setStop)
        QVERIFY(stop.set());

    QList<int> seen;
    // The longest expected list has three entries. Stopping at four turns an event that never
    // resets into a failed comparison instead of an endless loop.
    do {
        seen << AutoResetEvent::waitAny({&stop, &message}, 0);
    } while (seen.last() >= 0 && seen.size() < 4);
    QCOMPARE(seen, results);
}

void TestAutoResetEvent::wakesABlockedWaiter()
{
    AutoResetEvent stop;
    AutoResetEvent message(eventName);
    std::future<int> result = std::async(std::launch::async, [&] {
        return AutoResetEvent::waitAny({&stop, &message}, -1);
    });
    // The set may arrive before or after the thread starts to wait. Both orders must give 1,
    // because a set stays pending until a wait takes it.
    QCOMPARE(ipcpeer::run({QStringLiteral("set-event"), eventName}), QString());
    QTRY_VERIFY(isReady(result));
    QCOMPARE(result.get(), 1);

    // The second round also shows that the peer's set was consumed: if it were still pending, this
    // wait would return 1 without stop being set.
    result = std::async(std::launch::async, [&] {
        return AutoResetEvent::waitAny({&stop, &message}, -1);
    });
    QVERIFY(stop.set());
    QTRY_VERIFY(isReady(result));
    QCOMPARE(result.get(), 0);
}

void TestAutoResetEvent::oneSetWakesExactlyOneProcess()
{
    // Each peer waits on the shared event and on a stop event of its own.
    AutoResetEvent message(eventName);
    PeerProcess first(ipcpeer::program(), {QStringLiteral("wait-event"), QStringLiteral("-1"),
                                           eventName, QStringLiteral("stop-first")});
    PeerProcess second(ipcpeer::program(), {QStringLiteral("wait-event"), QStringLiteral("-1"),
                                            eventName, QStringLiteral("stop-second")});
    // A peer prints "ready" once it has opened both events but before it waits, so the set below
    // cannot come too early for either of them.
    QCOMPARE(first.nextLine(), QStringLiteral("ready"));
    QCOMPARE(second.nextLine(), QStringLiteral("ready"));

    QVERIFY(message.set());
    QTRY_VERIFY(first.process().canReadLine() || second.process().canReadLine());
    // Either peer may win, so the roles are assigned from whichever has answered.
    const bool firstWon = first.process().canReadLine();
    PeerProcess &winner = firstWon ? first : second;
    PeerProcess &loser = firstWon ? second : first;
    QCOMPARE(winner.nextLine(), QStringLiteral("0"));

    // Had the loser also taken the set, the event would still be readable for it and it
    // would answer 0 (the lowest index) even now.
    AutoResetEvent loserStop(firstWon ? QStringLiteral("stop-second") : QStringLiteral("stop-first"));
    QVERIFY(loserStop.set());
    QCOMPARE(loser.nextLine(), QStringLiteral("1"));
    // Neither process left a set behind, so the shared event is empty again.
    QCOMPARE(AutoResetEvent::waitAny({&message}, 0), int(AutoResetEvent::WaitTimedOut));
    for (PeerProcess *peer : {&winner, &loser}) {
        QTRY_COMPARE(peer->process().state(), QProcess::NotRunning);
        QCOMPARE(peer->process().exitCode(), 0);
    }
}

void TestAutoResetEvent::timesOutWhenNothingIsSet()
{
    AutoResetEvent stop;
    AutoResetEvent message(eventName);
    QElapsedTimer elapsed;
    elapsed.start();
    QCOMPARE(AutoResetEvent::waitAny({&stop, &message}, 100), int(AutoResetEvent::WaitTimedOut));
    QVERIFY(elapsed.elapsed() >= 100); // never ends early
}

void TestAutoResetEvent::failsOnInvalidEvents()
{
    AutoResetEvent unnamable{QString()};
    QVERIFY(!unnamable.isValid());
    QCOMPARE(unnamable.error(), platform::IpcError::NameRefused);
    QVERIFY(!unnamable.errorString().isEmpty());
    QVERIFY(!unnamable.set());

    AutoResetEvent valid;
    // Set beforehand so that a failing wait which wrongly consumed it would be noticed at the end.
    QVERIFY(valid.set());
    QCOMPARE(AutoResetEvent::waitAny({}, 0), int(AutoResetEvent::WaitFailed));
    QCOMPARE(AutoResetEvent::waitAny({nullptr}, 0), int(AutoResetEvent::WaitFailed));
    QCOMPARE(AutoResetEvent::waitAny({&valid, &unnamable}, 0), int(AutoResetEvent::WaitFailed));
    QCOMPARE(AutoResetEvent::waitAny({&valid}, 0), 0); // the failed waits consumed nothing
}

QTEST_GUILESS_MAIN(TestAutoResetEvent)
#include "tst_autoresetevent.moc"
