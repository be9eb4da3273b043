/*
 * Tests the files behind POSIX shared memory segments: how size and contents behave when users
 * disagree on the size, what happens when a file is truncated under a mapping, that data stays
 * after the last user is gone, and which files are refused. The tests use the same block name, and
 * segment files are not removed by their users, so cleanup() has to delete the file for the next
 * row to start as creator. Peers are played by further SharedMemorySegment objects in this
 * process.
 */
#include "platform/ipcnamespace.h"
#include "platform/sharedmemorysegment.h"
#include "segmentbytes.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

using platform::SharedMemorySegment;

using segmentbytes::blockName;
using segmentbytes::contents;
using segmentbytes::padded;

// The POSIX backend's segment files: they grow, outlive their users and must be the user's own.
class TestSharedMemorySegmentPosix : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void growsButNeverShrinks_data();
    void growsButNeverShrinks();
    void followsAShrunkFileBackToItsView();
    void outlivesItsUsers();
    void refusesUnsafeFiles_data();
    void refusesUnsafeFiles();

private:
    TestEnvironment m_env{QStringLiteral("sharedmemory_posix")};
};

void TestSharedMemorySegmentPosix::cleanup()
{
    const QString path = platform::ipcObjectPath(blockName, "shm");
    // Removes a regular file or a symlink itself, not the link's target; it cannot remove a
    // directory, hence the next call.
    QFile::remove(path);
    QDir().rmdir(path); // left by the directory case
}

void TestSharedMemorySegmentPosix::growsButNeverShrinks_data()
{
    QTest::addColumn<uint>("createdSize");
    QTest::addColumn<uint>("openedSize");
    QTest::addColumn<uint>("mappedSize");

    QTest::newRow("same size") << 4096u << 4096u << 4096u;
    // The opener asks for 12288 bytes of a 4096-byte file, so the file grows and both sides end at
    // 12288.
    QTest::newRow("opener needs more") << 4096u << 3u * 4096u << 3u * 4096u;
    // Asking for less neither cuts the file nor limits the view: the opener still maps 8192 bytes.
    QTest::newRow("opener needs less") << 8192u << 4096u << 8192u;
    // The reported size is the 100 bytes asked for, not the page that the system maps to hold
    // them.
    QTest::newRow("not a page multiple") << 100u << 100u << 100u;
}

void TestSharedMemorySegmentPosix::growsButNeverShrinks()
{
    QFETCH(uint, createdSize);
    QFETCH(uint, openedSize);
    QFETCH(uint, mappedSize);

    // Stays open and mapped while the opener changes the file, so its view is out of date until
    // followGrowth() is called.
    SharedMemorySegment creator(blockName);
    QVERIFY(creator.createOrOpen(createdSize));
    QVERIFY(creator.isCreator());
    QVERIFY(creator.map());
    QCOMPARE(creator.mappedSize(), createdSize);
    QCOMPARE(contents(creator), QByteArray(int(createdSize), '\0'));
    std::memcpy(creator.data(), "kept", 4);

    SharedMemorySegment opener(blockName);
    QVERIFY2(opener.createOrOpen(openedSize), qPrintable(opener.errorString()));
    QVERIFY(!opener.isCreator());
    QVERIFY(opener.map());
    QCOMPARE(opener.mappedSize(), mappedSize);
    // The first four bytes survive and the added part reads as zeros, so growing must extend the
    // file and not create it anew.
    QCOMPARE(contents(opener), padded("kept", int(mappedSize)));

    QVERIFY2(creator.followGrowth(), qPrintable(creator.errorString())); // its view spans the growth
    QCOMPARE(creator.mappedSize(), mappedSize);
    QCOMPARE(contents(creator), padded("kept", int(mappedSize)));

    // Mapping again while already mapped is allowed, unlike a second createOrOpen.
    QVERIFY(creator.map()); // a new mapping spans what the file has now
    QCOMPARE(creator.mappedSize(), mappedSize);
}

// A peer that breaks the rule and truncates the file under a kept view: reading the view past
// the file's end would fault, so following it restores the file's size instead.
void TestSharedMemorySegmentPosix::followsAShrunkFileBackToItsView()
{
    SharedMemorySegment segment(blockName);
    QVERIFY(segment.createOrOpen(8192) && segment.map());
    std::memcpy(segment.data(), "kept", 4);
    const QByteArray path = QFile::encodeName(platform::ipcObjectPath(blockName, "shm"));
    // The marker lies in the first 100 bytes and survives the cut, while the rest is lost and
    // comes back as zeros once the size is restored.
    QCOMPARE(::truncate(path.constData(), 100), 0);

    QVERIFY2(segment.followGrowth(), qPrintable(segment.errorString()));
    QCOMPARE(segment.mappedSize(), 8192u);
    // Checks the file itself, because mappedSize() alone could still report the old view over a
    // short file.
    QCOMPARE(QFileInfo(QString::fromLocal8Bit(path)).size(), qint64(8192));
    QCOMPARE(contents(segment), padded("kept", 8192));
}

void TestSharedMemorySegmentPosix::outlivesItsUsers()
{
    const QString path = platform::ipcObjectPath(blockName, "shm");
    {
        SharedMemorySegment writer(blockName);
        QVERIFY(writer.createOrOpen(4096) && writer.map());
        std::memcpy(writer.data(), "waiting", 7);
    }
    // The writer is gone by now, so this shows that its destructor leaves the file in place.
    struct stat st {};
    QCOMPARE(lstat(QFile::encodeName(path).constData(), &st), 0);
    QVERIFY(S_ISREG(st.st_mode));
    QCOMPARE(st.st_mode & 07777, mode_t(0600));

    SharedMemorySegment reader(blockName);
    QVERIFY(reader.createOrOpen(4096) && reader.map());
    // Creating depends on whether the file exists, not on whether anybody has it open: this reader
    // is the only user and still not the creator.
    QVERIFY(!reader.isCreator());
    QCOMPARE(contents(reader), padded("waiting", 4096));
    reader.close();
    QVERIFY(!reader.isOpen());
    QVERIFY(!reader.data());
    QCOMPARE(reader.mappedSize(), 0u);
}

void TestSharedMemorySegmentPosix::refusesUnsafeFiles_data()
{
    // Holds either a word naming the setup or an octal mode to give the file.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("readable by others") << QStringLiteral("0644") << QStringLiteral("other users");
    QTest::newRow("writable by group") << QStringLiteral("0620") << QStringLiteral("other users");
    QTest::newRow("symlink") << QStringLiteral("symlink") << QString();
    QTest::newRow("directory") << QStringLiteral("directory") << QString();
    QTest::newRow("owned by another user") << QStringLiteral("chown") << QStringLiteral("uid 4242");
}

void TestSharedMemorySegmentPosix::refusesUnsafeFiles()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    if (kind == QLatin1String("chown") && geteuid() != 0)
        QSKIP("giving a file to another user needs root");
    const QString path = platform::ipcObjectPath(blockName, "shm");
    const QByteArray native = QFile::encodeName(path);
    if (kind == QLatin1String("symlink")) {
        const QString target = m_env.tempPath(QStringLiteral("outside"));
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(QFile::link(target, path));
    } else if (kind == QLatin1String("directory")) {
        QCOMPARE(mkdir(native.constData(), 0700), 0);
    } else {
        // Starts from a file that the backend made itself, so the owner or mode changed below is
        // the only thing wrong with it. The object closes at the end of this block and the file
        // remains.
        SharedMemorySegment original(blockName);
        QVERIFY(original.createOrOpen(4096));
        if (kind == QLatin1String("chown"))
            QCOMPARE(chown(native.constData(), 4242, 4242), 0);
        else
            QCOMPARE(chmod(native.constData(), kind.toUInt(nullptr, 8)), 0);
    }

    SharedMemorySegment segment(blockName);
    QVERIFY(!segment.createOrOpen(4096));
    QCOMPARE(segment.error(), platform::IpcError::ObjectRefused);
    QVERIFY(!segment.isOpen());
    QVERIFY(!segment.isCreator());
    QVERIFY2(segment.errorString().contains(path), qPrintable(segment.errorString()));
    QVERIFY2(segment.errorString().contains(reason), qPrintable(segment.errorString()));
    // A refused open leaves nothing to map, just as if createOrOpen had never been called.
    QVERIFY(!segment.map());
}

QTEST_GUILESS_MAIN(TestSharedMemorySegmentPosix)
#include "tst_sharedmemorysegment_posix.moc"
