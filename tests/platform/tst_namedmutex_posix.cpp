/*
 * Checks what a POSIX named mutex puts on disk and which existing paths it refuses to adopt. One
 * test constructs a mutex and inspects the modes of its file and directory. The other first plants
 * something foreign at the path the mutex is going to use, then expects construction to fail and
 * later operations to fail with it. Both tests get that path from ipcObjectPath with the "mutex"
 * kind, so they depend on the backend deriving its file name the same way.
 */
#include "platform/ipcnamespace.h"
#include "platform/namedmutex.h"
#include "testenvironment.h"

#include <QFile>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString mutexName = QStringLiteral("__KTOVI_SM_{65093ef9-02bd-4c42-a7d9-4d8319a54a18}_wqs_lock_");

} // namespace

// The POSIX backend's mutex files.
class TestNamedMutexPosix : public QObject
{
    Q_OBJECT

private slots:
    void createsAnOwnerOnlyFile();
    void refusesForeignFiles_data();
    void refusesForeignFiles();

private:
    TestEnvironment m_env{QStringLiteral("namedmutex_posix")};
};

void TestNamedMutexPosix::createsAnOwnerOnlyFile()
{
    const platform::NamedMutex mutex(mutexName);
    QVERIFY(mutex.isValid());
    const QString path = platform::ipcObjectPath(mutexName, "mutex");
    struct stat st {};
    // lstat does not follow links, so a symlink at this path would fail the S_ISREG check below.
    QCOMPARE(lstat(QFile::encodeName(path).constData(), &st), 0);
    QVERIFY(S_ISREG(st.st_mode));
    // The mask drops the file type but keeps setuid, setgid and sticky, so a stray special bit
    // fails too.
    QCOMPARE(st.st_mode & 07777, mode_t(0600));
    QCOMPARE(stat(QFile::encodeName(platform::ipcDirectory()).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0700));
}

void TestNamedMutexPosix::refusesForeignFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("symlink") << QStringLiteral("symlink");
    QTest::newRow("directory") << QStringLiteral("directory");
    QTest::newRow("fifo") << QStringLiteral("fifo");
    QTest::newRow("owned by another user") << QStringLiteral("chown");
}

void TestNamedMutexPosix::refusesForeignFiles()
{
    QFETCH(QString, kind);
    if (kind == QLatin1String("chown") && geteuid() != 0)
        QSKIP("giving a file to another user needs root");
    // Rows use different names, such as "foreign-fifo", so what one row leaves behind cannot
    // disturb the next.
    const QString name = QStringLiteral("foreign-") + kind;
    const QByteArray path = QFile::encodeName(platform::ipcObjectPath(name, "mutex"));
    const QByteArray target = QFile::encodeName(m_env.tempPath(QStringLiteral("target")));
    if (kind == QLatin1String("symlink")) {
        // The target is created first, so the link does not dangle and the refusal cannot come
        // from a missing file.
        QFile file(QFile::decodeName(target));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(symlink(target.constData(), path.constData()), 0);
    } else if (kind == QLatin1String("directory")) {
        QCOMPARE(mkdir(path.constData(), 0700), 0);
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(mkfifo(path.constData(), 0600), 0);
    } else {
        QFile file(QFile::decodeName(path));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(chown(path.constData(), 4242, 4242), 0);
    }

    platform::NamedMutex mutex(name);
    QVERIFY(!mutex.isValid());
    QCOMPARE(mutex.error(), platform::IpcError::ObjectRefused);
    QVERIFY2(mutex.errorString().contains(QFile::decodeName(path)), qPrintable(mutex.errorString()));
    // An invalid mutex has to report failure at once; a lock() that waited here would hang the
    // test.
    QVERIFY(!mutex.tryLock());
    QVERIFY(!mutex.lock());
    QVERIFY(!mutex.unlock());
}

QTEST_GUILESS_MAIN(TestNamedMutexPosix)
#include "tst_namedmutex_posix.moc"
