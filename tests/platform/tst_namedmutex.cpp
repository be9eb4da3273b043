/*
 * Checks that a NamedMutex excludes other threads and other processes, counts nested locks of its
 * owner, and passes on when a holder releases it, dies or destroys its last object. Threads of
 * this process are played by LockingThread; other processes are peer programs that try or hold the
 * mutex and report in short words. The tests use one mutex name, so each must leave it unowned for
 * the next. Waiting for a flag or a peer's line puts the steps of the two sides in order.
 */
#include "platform/namedmutex.h"
#include "ipcpeerclient.h"
#include "peerprocess.h"
#include "testenvironment.h"

#include <QTest>

#include <atomic>
#include <future>
#include <thread>

namespace {

const QString mutexName = QStringLiteral("__KTOVI_SM_{65093ef9-02bd-4c42-a7d9-4d8319a54a18}_wqs_lock_");

// Asks a separate process, since a try from the owning thread would simply succeed as a nested
// lock. The answer is "busy" or "acquired".
QString otherProcessTries(const QString &name = mutexName)
{
    return ipcpeer::run({QStringLiteral("try-mutex"), name});
}

// A second thread of this process that takes `mutex` with lock() and holds it until
// release() is called.
class LockingThread
{
public:
    // The thread first tries the mutex, then unlocks it as a non-owner, and sets m_tried after
    // both results are stored. Once tried() is true, those results can be read, while acquired()
    // stays false until lock() has returned.
    explicit LockingThread(platform::NamedMutex &mutex)
        : m_thread([this, &mutex] {
            m_tryLockResult = mutex.tryLock();
            if (m_tryLockResult)
                mutex.unlock();
            m_unlockResult = mutex.unlock(); // not the owner yet
            m_tried = true;
            if (mutex.lock()) {
                m_acquired = true;
                m_release.get_future().wait();
                m_finalUnlockResult = mutex.unlock();
            }
        })
    {
    }
    // A std::thread destroyed while joinable ends the program, and a failed check can leave a test
    // before it calls join().
    ~LockingThread() { join(); }
    bool tried() const { return m_tried; }
    bool acquired() const { return m_acquired; }
    bool triedLockFirst() const { return m_tryLockResult; }
    bool unlockedWithoutOwning() const { return m_unlockResult; }
    bool unlockedAtEnd() const { return m_finalUnlockResult; }
    void release()
    {
        // A promise can be fulfilled once and throws the second time; the exchange lets release()
        // run again, as it does when the destructor follows an explicit join().
        if (!m_released.exchange(true))
            m_release.set_value();
    }
    void join()
    {
        release();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::atomic<bool> m_tried{false};
    std::atomic<bool> m_acquired{false};
    std::atomic<bool> m_tryLockResult{false};
    std::atomic<bool> m_unlockResult{false};
    std::atomic<bool> m_finalUnlockResult{false};
    std::atomic<bool> m_released{false};
    std::promise<void> m_release;
    // Declared last, so that the flags and the promise are constructed before the thread that uses
    // them starts.
    std::thread m_thread;
};

} // namespace

class TestNamedMutex : public QObject
{
    Q_OBJECT

private slots:
    void isRecursiveForTheOwningThread();
    void sameNameIsOneMutexWithinTheProcess();
    void excludesOtherProcesses_data();
    void excludesOtherProcesses();
    void tryLockTakesAMutexWhoseHolderDied();
    void releasesWhenTheLastObjectGoes();

private:
    TestEnvironment m_env{QStringLiteral("namedmutex")};
};

void TestNamedMutex::isRecursiveForTheOwningThread()
{
    platform::NamedMutex mutex(mutexName);
    QVERIFY2(mutex.isValid(), qPrintable(mutex.errorString()));
    QVERIFY(!mutex.unlock());

    // Three successful locks make a depth of three. Two unlocks leave one, so the peer still finds
    // the mutex busy; the third frees it and a fourth is refused.
    QVERIFY(mutex.lock());
    QVERIFY(mutex.tryLock());
    QVERIFY(mutex.lock());
    QCOMPARE(otherProcessTries(), QStringLiteral("busy"));
    QVERIFY(mutex.unlock());
    QVERIFY(mutex.unlock());
    QCOMPARE(otherProcessTries(), QStringLiteral("busy")); // one level is still held
    QVERIFY(mutex.unlock());
    QCOMPARE(otherProcessTries(), QStringLiteral("acquired"));
    QVERIFY(!mutex.unlock());
}

void TestNamedMutex::sameNameIsOneMutexWithinTheProcess()
{
    platform::NamedMutex mine(mutexName);
    platform::NamedMutex theirs(mutexName);
    QVERIFY(mine.isValid() && theirs.isValid());
    QVERIFY(mine.lock());

    LockingThread other(theirs);
    QTRY_VERIFY(other.tried());
    QVERIFY(!other.acquired());
    // Unlocking through one object wakes the thread that is blocked in lock() on the other.
    QVERIFY(mine.unlock());
    QTRY_VERIFY(other.acquired());
    QVERIFY(!other.triedLockFirst());
    QVERIFY(!other.unlockedWithoutOwning());

    // Owned by the other thread now: neither object lets this thread in or out.
    QVERIFY(!mine.tryLock());
    QVERIFY(!theirs.tryLock());
    QVERIFY(!mine.unlock());
    QCOMPARE(otherProcessTries(), QStringLiteral("busy"));

    other.join();
    QVERIFY(other.unlockedAtEnd());
    // Locked through one object and unlocked through the other: ownership belongs to the thread
    // and the name, not to the object.
    QVERIFY(theirs.tryLock());
    QVERIFY(mine.unlock());
}

void TestNamedMutex::excludesOtherProcesses_data()
{
    QTest::addColumn<bool>("holderDies");
    QTest::newRow("holder releases") << false;
    QTest::newRow("holder killed while holding") << true;
}

void TestNamedMutex::excludesOtherProcesses()
{
    QFETCH(bool, holderDies);
    platform::NamedMutex mutex(mutexName);
    PeerProcess holder(ipcpeer::program(), {QStringLiteral("hold-mutex"), mutexName});
    // The peer reports "locked" once it holds the mutex, so the try below cannot run too early.
    QCOMPARE(holder.nextLine(), QStringLiteral("locked"));
    QVERIFY(!mutex.tryLock());

    LockingThread waiter(mutex); // goes on to block in lock() until the holder is gone
    QTRY_VERIFY(waiter.tried());
    QVERIFY(!waiter.acquired());
    QVERIFY(!waiter.triedLockFirst());
    if (holderDies) {
        holder.kill(); // no chance to unlock
        QCOMPARE(holder.process().state(), QProcess::NotRunning);
    } else {
        // Closing the peer's input is its signal to unlock, which it confirms with "released".
        holder.process().closeWriteChannel();
        QCOMPARE(holder.nextLine(), QStringLiteral("released"));
    }
    QTRY_VERIFY(waiter.acquired());
    // Lets the waiter unlock and end; until then this thread's tryLock() below would fail.
    waiter.join();
    QVERIFY(waiter.unlockedAtEnd());

    QVERIFY(mutex.tryLock());
    QVERIFY(mutex.unlock());
}

// The zero-wait attempt that elects the counting process: a holder that died inside the lock
// leaves it to the next try, not locked for ever.
void TestNamedMutex::tryLockTakesAMutexWhoseHolderDied()
{
    platform::NamedMutex mutex(mutexName);
    PeerProcess holder(ipcpeer::program(), {QStringLiteral("hold-mutex"), mutexName});
    QCOMPARE(holder.nextLine(), QStringLiteral("locked"));
    QVERIFY(!mutex.tryLock());
    holder.kill();
    // A single attempt without a retry: the holder's death has to count as soon as kill() has
    // returned.
    QVERIFY(mutex.tryLock());
    QCOMPARE(otherProcessTries(), QStringLiteral("busy"));
    QVERIFY(mutex.unlock());
}

void TestNamedMutex::releasesWhenTheLastObjectGoes()
{
    auto first = std::make_unique<platform::NamedMutex>(mutexName);
    auto second = std::make_unique<platform::NamedMutex>(mutexName);
    QVERIFY(first->lock());
    first.reset(); // the other object of the name keeps the mutex, and its owner
    QCOMPARE(otherProcessTries(), QStringLiteral("busy"));
    // Returns at once because this thread still owns the name through the destroyed object's lock;
    // the depth is now two.
    QVERIFY(second->lock());
    second.reset(); // last object gone while owned twice
    QCOMPARE(otherProcessTries(), QStringLiteral("acquired"));

    platform::NamedMutex again(mutexName);
    QVERIFY(again.tryLock()); // a fresh state, not the old owner's depth
    QVERIFY(again.unlock());
    QVERIFY(!again.unlock());
}

QTEST_GUILESS_MAIN(TestNamedMutex)
#include "tst_namedmutex.moc"
