#include "platform/autoresetevent.h"
#include "platform/sharedmemorysegment.h"
#include "testenvironment.h"

#include <QTest>

using platform::AutoResetEvent;

// What a Win32 event does beyond the common promises: it is a kernel object, not a file.
class TestAutoResetEventWin32 : public QObject
{
    Q_OBJECT

private slots:
    void nameOfAnotherKindOfObjectIsRefused();

private:
    TestEnvironment m_env{QStringLiteral("autoresetevent_win32")};
};

// Mutexes, events and file mappings share one namespace: a name in use by a file mapping
// cannot name an event.
void TestAutoResetEventWin32::nameOfAnotherKindOfObjectIsRefused()
{
    const QString name = QStringLiteral("taken-by-a-mapping");
    platform::SharedMemorySegment segment(name);
    QVERIFY(segment.createOrOpen(4096));
    AutoResetEvent event(name);
    QVERIFY(!event.isValid());
    QVERIFY2(event.errorString().contains(name), qPrintable(event.errorString()));
    QCOMPARE(AutoResetEvent::waitAny({&event}, 0), int(AutoResetEvent::WaitFailed));
}

QTEST_GUILESS_MAIN(TestAutoResetEventWin32)
#include "tst_autoresetevent_win32.moc"
