/*
 * Checks how the POSIX backend represents a named event in the file system: as a FIFO at the path
 * that ipcObjectPath gives for the name, open to its owner only. Anything else found at that path
 * must make the event invalid, with an error that names the path.
 */
#include "platform/autoresetevent.h"
#include "platform/ipcnamespace.h"
#include "testenvironment.h"

#include <QFile>
#include <QTest>

#include <sys/stat.h>

using platform::AutoResetEvent;

namespace {

const QString eventName = QStringLiteral("ktovi_full_{6c3bb555-e7ce-4568-90f2-b50a8c1e239d}");

} // namespace

// The POSIX backend's event FIFOs.
class TestAutoResetEventPosix : public QObject
{
    Q_OBJECT

private slots:
    void refusesAFileInTheWay();
    void createsAnOwnerOnlyFifo();

private:
    TestEnvironment m_env{QStringLiteral("autoresetevent_posix")};
};

void TestAutoResetEventPosix::refusesAFileInTheWay()
{
    const QString blockedName = QStringLiteral("blocked");
    QFile inTheWay(platform::ipcObjectPath(blockedName, "event"));
    // The file must exist before the event is constructed, since the constructor is what meets it
    // and refuses.
    QVERIFY(inTheWay.open(QIODevice::WriteOnly)); // a regular file, not a FIFO
    inTheWay.close();

    AutoResetEvent blocked(blockedName);
    QVERIFY(!blocked.isValid());
    QCOMPARE(blocked.error(), platform::IpcError::ObjectRefused);
    QVERIFY2(blocked.errorString().contains(inTheWay.fileName()), qPrintable(blocked.errorString()));
    QVERIFY(!blocked.set());
    QCOMPARE(AutoResetEvent::waitAny({&blocked}, 0), int(AutoResetEvent::WaitFailed));
}

void TestAutoResetEventPosix::createsAnOwnerOnlyFifo()
{
    const AutoResetEvent message(eventName);
    QVERIFY(message.isValid());
    struct stat st {};
    // Unlike stat, lstat does not follow a symbolic link, so the FIFO itself must be at the path.
    QCOMPARE(lstat(QFile::encodeName(platform::ipcObjectPath(eventName, "event")).constData(), &st),
             0);
    QVERIFY(S_ISFIFO(st.st_mode));
    QCOMPARE(st.st_mode & 07777, mode_t(0600));
}

QTEST_GUILESS_MAIN(TestAutoResetEventPosix)
#include "tst_autoresetevent_posix.moc"
