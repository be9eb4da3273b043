#include "platform/filereplace.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_METATYPE(platform::FileAccess)

namespace {

const QByteArray oldContent = "[General]\nfirst=\"kept\"\nsecond=\"kept too\"\n";
const QByteArray newContent = "[General]\nfirst=\"new\"\nsecond=\"new too\"\nthird=\"3\"\n";

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Runs a shell script in a mount namespace of its own, so that its mounts end with it; what it
// printed, or empty when it could not run.
QString inOwnMounts(const QString &script)
{
    QProcess shell;
    shell.start(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-ec"), script});
    if (!shell.waitForFinished(30000) || shell.exitCode() != 0) {
        qWarning() << "script failed:" << shell.readAllStandardError();
        return {};
    }
    return QString::fromUtf8(shell.readAllStandardOutput());
}

bool canMount()
{
    return geteuid() == 0 && !QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty()
           && !inOwnMounts(QStringLiteral("mount -t tmpfs tmpfs /mnt && echo ok")).isEmpty();
}

QString quoted(const QString &text)
{
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

} // namespace

// The replacement against file systems that fail: every failure leaves the old file exactly as
// it was, as a new process reads it back, and no temporary file beside it.
class TestFileReplacePosix : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void survivesAFullDiskAtEveryOffset_data();
    void survivesAFullDiskAtEveryOffset();
    void survivesFailingFileSystems_data();
    void survivesFailingFileSystems();
    void keepsPermissionBits_data();
    void keepsPermissionBits();

private:
    QString dir() const { return m_env.tempPath(QStringLiteral("files")); }
    QString store() const { return dir() + QStringLiteral("/store.ini"); }
    QString peer(const QStringList &arguments) const;

    TestEnvironment m_env{QStringLiteral("filereplace_posix")};
};

void TestFileReplacePosix::init()
{
    QDir(dir()).removeRecursively();
    QVERIFY(QDir().mkpath(dir()));
    QVERIFY(writeFile(store(), oldContent));
}

QString TestFileReplacePosix::peer(const QStringList &arguments) const
{
    QProcess process;
    process.start(QStringLiteral(KPIVRA_FILEREPLACEPEER), arguments);
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return QStringLiteral("peer failed: ") + QString::fromUtf8(process.readAllStandardError());
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

void TestFileReplacePosix::survivesAFullDiskAtEveryOffset_data()
{
    QTest::addColumn<int>("limit"); // bytes that the writer's files may hold
    for (int limit = 0; limit <= newContent.size(); ++limit)
        QTest::addRow("full after %d bytes", limit) << limit;
}

// The writer's file size limit cuts its write at `limit` bytes, as a file system that fills
// there does (EFBIG in place of ENOSPC).
void TestFileReplacePosix::survivesAFullDiskAtEveryOffset()
{
    QFETCH(int, limit);
    const QString answer = peer({store(), QString::fromLatin1(newContent), QString::number(limit)});
    if (limit < newContent.size()) {
        QVERIFY2(answer.startsWith(QStringLiteral("failed: cannot write ")), qPrintable(answer));
        QVERIFY2(answer.endsWith(QStringLiteral(": File too large")), qPrintable(answer));
        QCOMPARE(contentsOf(store()), oldContent);
    } else {
        QCOMPARE(answer, QStringLiteral("replaced"));
        QCOMPARE(contentsOf(store()), newContent);
    }
    QCOMPARE(QDir(dir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("store.ini")});
}

void TestFileReplacePosix::survivesFailingFileSystems_data()
{
    QTest::addColumn<QString>("setup"); // shell commands run before the writer, in $D
    QTest::addColumn<QString>("error"); // how the writer's failure ends

    // A file system of 16 KiB that a filler has filled but for a few bytes.
    QTest::newRow("full file system")
        << QStringLiteral("mount -t tmpfs -o size=16k tmpfs \"$D\"; printf '%s' \"$OLD\" > \"$D/store.ini\";"
                          " head -c 1000000 /dev/zero > \"$D/filler\" 2>/dev/null || true")
        << QStringLiteral(": No space left on device");
    QTest::newRow("read-only home")
        << QStringLiteral("mount --bind \"$D\" \"$D\"; mount -o remount,ro,bind \"$D\" \"$D\"")
        << QStringLiteral(": Read-only file system");
}

// Real faults need mounts: a root that may unshare its mount namespace (permission bits do not
// stop root). The writer and the reader ("cat", a new process) run in the same namespace.
void TestFileReplacePosix::survivesFailingFileSystems()
{
    QFETCH(QString, setup);
    QFETCH(QString, error);
    if (!canMount())
        QSKIP("needs root and unshare to mount");
    const QString script = QStringLiteral("D=%1; OLD=%2; %3; %4 \"$D/store.ini\" %5; echo ---;"
                                          " cat \"$D/store.ini\"; echo ---; ls -A \"$D\"")
                               .arg(quoted(dir()), quoted(QString::fromLatin1(oldContent)), setup,
                                    quoted(QStringLiteral(KPIVRA_FILEREPLACEPEER)),
                                    quoted(QString::fromLatin1(newContent)));
    const QStringList parts = inOwnMounts(script).split(QStringLiteral("---\n"));
    QCOMPARE(parts.size(), 3);
    QVERIFY2(parts.at(0).startsWith(QStringLiteral("failed: ")), qPrintable(parts.at(0)));
    QVERIFY2(parts.at(0).trimmed().endsWith(error), qPrintable(parts.at(0)));
    QCOMPARE(parts.at(1).toLatin1(), oldContent);
    QCOMPARE(parts.at(2).split(QLatin1Char('\n'), Qt::SkipEmptyParts).filter(QStringLiteral("store")),
             QStringList{QStringLiteral("store.ini")});
}

void TestFileReplacePosix::keepsPermissionBits_data()
{
    QTest::addColumn<platform::FileAccess>("access");
    QTest::addColumn<int>("before"); // 0: no file yet
    QTest::addColumn<int>("after");  // with the umask 027

    using platform::FileAccess;
    QTest::newRow("new file") << FileAccess::KeptOrOwnerOnly << 0 << 0600;
    QTest::newRow("owner-only") << FileAccess::KeptOrOwnerOnly << 0600 << 0600;
    QTest::newRow("group-readable") << FileAccess::KeptOrOwnerOnly << 0640 << 0640;
    QTest::newRow("new shared file") << FileAccess::KeptOrShared << 0 << 0640;
    QTest::newRow("shared, owner-only before") << FileAccess::KeptOrShared << 0600 << 0600;
    QTest::newRow("secret over a readable file") << FileAccess::OwnerOnly << 0644 << 0600;
}

void TestFileReplacePosix::keepsPermissionBits()
{
    QFETCH(platform::FileAccess, access);
    QFETCH(int, before);
    QFETCH(int, after);
    const QByteArray path = QFile::encodeName(store());
    if (before)
        QCOMPARE(chmod(path.constData(), mode_t(before)), 0);
    else
        QCOMPARE(unlink(path.constData()), 0);
    QString error;
    const mode_t oldMask = umask(027);
    const bool replaced = platform::replaceFile(store(), newContent, &error, access);
    umask(oldMask);
    QVERIFY2(replaced, qPrintable(error));
    struct stat st {};
    QCOMPARE(stat(path.constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 07777), after);
}

QTEST_GUILESS_MAIN(TestFileReplacePosix)
#include "tst_filereplace_posix.moc"
