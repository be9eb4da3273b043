#include "core/kpivranotifier.h"
#include "base/logstream.h"
#include "growth/kwinsharedmemory.h"
#include "growth/sharednames.h"
#include "host/hostlog.h"
#include "outputfiles.h"
#include "peerprocess.h"
#include "platform/autoresetevent.h"
#include "testenvironment.h"

#include <QtTest>

namespace {

// Sets the message event from another process, the way the growth service does.
void sendFromAnotherProcess(const QString &message)
{
    QCOMPARE(QProcess::execute(QStringLiteral(KPIVRA_KTOVI), {QStringLiteral("send"), message}), 0);
}

} // namespace

class TestNotifier : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void setsBeforeTheGuiThreadRunsFold();
    void setBeforeTheThreadStartedWakesIt();
    void wakeReachesTheOwnersThread();
    void stopEndsTheThreadWithoutTerminating();
    void stoppedNotifierLeavesSetsToOthers();
    void refusingWaitersHandASetOnOnceEach();
    void takeHandedOnWaitsForTheLock_data();
    void takeHandedOnWaitsForTheLock();

private:
    TestEnvironment m_environment{QStringLiteral("tst_notifier")};
};

void TestNotifier::init()
{
    HostLog::setLogFile(m_environment.tempPath(QString::fromLatin1(QTest::currentTestFunction()) + QStringLiteral(".log")));
    LogStream::setLogEnabled(true);
}

void TestNotifier::cleanup()
{
    LogStream::setLogEnabled(false);
}

void TestNotifier::setsBeforeTheGuiThreadRunsFold()
{
    KPivraNotifier notifier;
    QSignalSpy arrived(&notifier, &KPivraNotifier::messageArrive);
    notifier.start();
    // The GUI thread runs no events while the three processes set the event.
    for (const char *message : {"one", "two", "three"})
        sendFromAnotherProcess(QLatin1String(message));
    QTRY_VERIFY(arrived.count() >= 1);
    QTest::qWait(200); // let any further folded wake-ups arrive before counting them
    QVERIFY2(arrived.count() <= 3, qPrintable(QString::number(arrived.count())));
    notifier.stop();
}

void TestNotifier::setBeforeTheThreadStartedWakesIt()
{
    // The growth service keeps its event open; its set waits for a waiter.
    platform::AutoResetEvent serviceSide(QLatin1String(sharednames::messageEvent));
    QVERIFY(serviceSide.isValid());
    sendFromAnotherProcess(QStringLiteral("early"));

    KPivraNotifier notifier;
    QSignalSpy arrived(&notifier, &KPivraNotifier::messageArrive);
    notifier.start();
    QVERIFY(arrived.wait(10000));
    notifier.stop();
}

void TestNotifier::wakeReachesTheOwnersThread()
{
    // The controller reads the block and its own state in the slot: never on the waiting thread.
    KPivraNotifier notifier;
    QThread *reachedOn = nullptr;
    connect(&notifier, &KPivraNotifier::messageArrive, [&] { reachedOn = QThread::currentThread(); });
    notifier.start();
    sendFromAnotherProcess(QStringLiteral("owner"));
    QTRY_VERIFY(reachedOn);
    QCOMPARE(reachedOn, QThread::currentThread());
    notifier.stop();
}

void TestNotifier::stopEndsTheThreadWithoutTerminating()
{
    KPivraNotifier notifier;
    notifier.start();
    QTRY_VERIFY(notifier.isRunning());
    notifier.stop();
    QVERIFY(notifier.isFinished());
    // The terminate path writes a record; an orderly end writes none.
    QVERIFY(hostLogRecords(HostLog::logFile()).filter(QStringLiteral("terminate")).isEmpty());
}

// A controller being replaced stops its notifier first: from then on neither its thread nor its
// thread's event loop may take a set that the next one waits for.
void TestNotifier::stoppedNotifierLeavesSetsToOthers()
{
    KPivraNotifier first;
    QSignalSpy firstArrived(&first, &KPivraNotifier::messageArrive);
    first.start();
    sendFromAnotherProcess(QStringLiteral("first"));
    QTRY_COMPARE(firstArrived.count(), 1);
    first.stop();

    sendFromAnotherProcess(QStringLiteral("second"));
    QTest::qWait(100); // the event loop runs, as it does while the next controller is made
    KPivraNotifier second;
    QSignalSpy secondArrived(&second, &KPivraNotifier::messageArrive);
    second.start();
    QVERIFY(secondArrived.wait(10000));
    QCOMPARE(firstArrived.count(), 1);
    second.stop();
}

void TestNotifier::refusingWaitersHandASetOnOnceEach()
{
    // Two waiters of processes that may not take messages, and one set.
    KPivraNotifier first;
    KPivraNotifier second;
    first.setEligible(false);
    second.setEligible(false);
    QSignalSpy firstArrived(&first, &KPivraNotifier::messageArrive);
    QSignalSpy secondArrived(&second, &KPivraNotifier::messageArrive);
    first.start();
    second.start();
    sendFromAnotherProcess(QStringLiteral("refused"));

    // Each consumed it once and handed it on, then stopped waiting: no ping-pong.
    QTRY_COMPARE(firstArrived.count() + secondArrived.count(), 2);
    QTRY_VERIFY(!first.isWaitingForSets() && !second.isWaitingForSets());
    QCOMPARE(firstArrived.count(), 1);

    // The set is still there for a waiter that may take messages.
    KPivraNotifier eligible;
    QSignalSpy eligibleArrived(&eligible, &KPivraNotifier::messageArrive);
    eligible.start();
    QVERIFY(eligibleArrived.wait(10000));
    QCOMPARE(firstArrived.count() + secondArrived.count(), 2);

    // A waiter that may take messages again waits for sets again.
    first.setEligible(true);
    QVERIFY(first.isWaitingForSets());
    sendFromAnotherProcess(QStringLiteral("taken"));
    QTRY_COMPARE(firstArrived.count() + eligibleArrived.count(), 3);
    QCOMPARE(secondArrived.count(), 1);
    for (KPivraNotifier *notifier : {&first, &second, &eligible})
        notifier->stop();
}

void TestNotifier::takeHandedOnWaitsForTheLock_data()
{
    QTest::addColumn<QString>("then"); // what happens while another process holds the lock

    QTest::newRow("the writer releases the lock: its message is taken") << "release";
    QTest::newRow("the process may no longer take messages: the text stays") << "ineligible";
    QTest::newRow("stopped: the thread ends without terminating") << "stop";
}

// A take handed to the thread while another process holds the block's lock waits for the lock
// there, and ends with the lock's release, a refusal or a stop.
void TestNotifier::takeHandedOnWaitsForTheLock()
{
    QFETCH(QString, then);
    const auto opened = tovi::KWinSharedMemory::open(QLatin1String(sharednames::messageBlock));
    messageblock::take(*opened); // what earlier tests left
    PeerProcess writer(QStringLiteral(KPIVRA_BLOCKPEER), {QStringLiteral("hold-block"), QStringLiteral("held")});
    QVERIFY(writer.waitForLine(QStringLiteral("locked")));

    KPivraNotifier notifier;
    QList<QStringList> taken;
    int givenUp = 0;
    connect(&notifier, &KPivraNotifier::blockTaken, [&](messageblock::TakeResult result, const QStringList &messages) {
        QCOMPARE(result, messageblock::TakeResult::Taken);
        taken << messages;
    });
    connect(&notifier, &KPivraNotifier::takeGivenUp, [&] { ++givenUp; });
    notifier.start();
    tovi::KWinSharedMemory block(QLatin1String(sharednames::messageBlock));
    notifier.takeWhenFree(&block);
    QTest::qWait(100);
    QVERIFY(taken.isEmpty() && givenUp == 0);

    const auto release = [&] {
        writer.process().write("release\n");
        return writer.process().waitForFinished(10000);
    };
    if (then == QLatin1String("release")) {
        QVERIFY(release());
        QTRY_COMPARE(taken, QList<QStringList>{{QStringLiteral("held")}});
    } else if (then == QLatin1String("ineligible")) {
        notifier.setEligible(false);
        QTRY_COMPARE(givenUp, 1);
        QVERIFY(release());
        QCOMPARE(messageblock::take(*opened), QStringList{QStringLiteral("held")});
    } else {
        notifier.stop();
        QVERIFY(notifier.isFinished());
        QVERIFY(hostLogRecords(HostLog::logFile()).filter(QStringLiteral("terminate")).isEmpty());
        QVERIFY(release());
        QCOMPARE(givenUp + taken.size(), 0);
        return;
    }
    QCOMPARE(givenUp + taken.size(), 1);
}

QTEST_GUILESS_MAIN(TestNotifier)
#include "tst_notifier.moc"
