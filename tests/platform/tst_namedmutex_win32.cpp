#include "platform/autoresetevent.h"
#include "platform/namedmutex.h"
#include "ipcpeerclient.h"
#include "testenvironment.h"

#include <QTest>

#include <thread>

// What a Win32 mutex does beyond the common promises.
class TestNamedMutexWin32 : public QObject
{
    Q_OBJECT

private slots:
    void threadThatEndsOwningItAbandonsIt();
    void nameOfAnotherKindOfObjectIsRefused();

private:
    TestEnvironment m_env{QStringLiteral("namedmutex_win32")};
};

void TestNamedMutexWin32::threadThatEndsOwningItAbandonsIt()
{
    const QString name = QStringLiteral("abandoned-by-a-thread");
    platform::NamedMutex mutex(name);
    QVERIFY2(mutex.isValid(), qPrintable(mutex.errorString()));
    bool lockedThere = false;
    std::thread([&] { lockedThere = mutex.lock(); }).join(); // ends without unlocking
    QVERIFY(lockedThere);
    QVERIFY(mutex.tryLock()); // abandoned, so taken by this thread
    QCOMPARE(ipcpeer::run({QStringLiteral("try-mutex"), name}), QStringLiteral("busy"));
    QVERIFY(mutex.unlock());
    QCOMPARE(ipcpeer::run({QStringLiteral("try-mutex"), name}), QStringLiteral("acquired"));
}

// Mutexes, events and file mappings share one namespace: a name in use by an event cannot
// name a mutex.
void TestNamedMutexWin32::nameOfAnotherKindOfObjectIsRefused()
{
    const QString name = QStringLiteral("taken-by-an-event");
    const platform::AutoResetEvent event(name);
    QVERIFY(event.isValid());
    platform::NamedMutex mutex(name);
    QVERIFY(!mutex.isValid());
    QCOMPARE(mutex.error(), platform::IpcError::ObjectRefused);
    QVERIFY2(mutex.errorString().contains(name), qPrintable(mutex.errorString()));
    QVERIFY(!mutex.lock());
}

QTEST_GUILESS_MAIN(TestNamedMutexWin32)
#include "tst_namedmutex_win32.moc"
