/*
 * Covers the life of a shared memory segment: createOrOpen, then map, then access through data().
 * One test passes bytes back and forth between this process and a peer process, while the other
 * makes calls in the wrong order or with bad arguments and checks the error each leaves.
 */
#include "platform/sharedmemorysegment.h"
#include "segmentbytes.h"
#include "ipcpeerclient.h"
#include "testenvironment.h"

#include <QTest>

#include <cstring>

using platform::SharedMemorySegment;

using segmentbytes::blockName;
using segmentbytes::contents;
using segmentbytes::padded;

class TestSharedMemorySegment : public QObject
{
    Q_OBJECT

private slots:
    void firstProcessCreatesOthersShareTheBytes();
    void refusesMisuse();

private:
    TestEnvironment m_env{QStringLiteral("sharedmemory")};
};

void TestSharedMemorySegment::firstProcessCreatesOthersShareTheBytes()
{
    SharedMemorySegment segment(blockName);
    QVERIFY2(segment.createOrOpen(4096), qPrintable(segment.errorString()));
    QVERIFY(segment.isOpen());
    QVERIFY(segment.isCreator());
    QVERIFY2(segment.map(), qPrintable(segment.errorString()));
    QCOMPARE(segment.mappedSize(), 4096u);
    // Fresh memory must read as zeros, which the padded comparison below also builds on.
    QCOMPARE(contents(segment), QByteArray(4096, '\0'));

    QCOMPARE(ipcpeer::run({QStringLiteral("write-shm"), blockName, QStringLiteral("4096"),
                               QStringLiteral("0"), QStringLiteral("hello|||world")}),
             QStringLiteral("opened"));
    // The existing mapping shows the peer's bytes without being mapped again.
    QCOMPARE(contents(segment), padded("hello|||world", 4096));

    // Copies five bytes and no terminator, so only "hello" is replaced and "|||world" stays for
    // the peer to read.
    std::memcpy(segment.data(), "reply", 5);
    QCOMPARE(ipcpeer::run({QStringLiteral("read-shm"), blockName, QStringLiteral("4096")}),
             QStringLiteral("opened\n4096\nreply|||world"));
}

void TestSharedMemorySegment::refusesMisuse()
{
    using platform::IpcError;
    // One object goes through all the states in turn, so the order of these calls matters.
    SharedMemorySegment segment(QStringLiteral("misused"));
    QVERIFY(!segment.map()); // nothing open
    QCOMPARE(segment.error(), IpcError::WrongState);
    QVERIFY(!segment.followGrowth()); // nothing mapped
    QCOMPARE(segment.error(), IpcError::WrongState);
    QVERIFY(!segment.createOrOpen(0));
    QCOMPARE(segment.error(), IpcError::InvalidSize);
    QVERIFY(!segment.isOpen());
    // The failed calls above must leave the object usable, and success must reset the error to
    // None.
    QVERIFY(segment.createOrOpen(4096));
    QCOMPARE(segment.error(), IpcError::None);
    QVERIFY(!segment.createOrOpen(4096)); // already open
    QCOMPARE(segment.error(), IpcError::WrongState);
    // The refused second open leaves the first one intact.
    QVERIFY(segment.isOpen() && segment.isCreator());
    QVERIFY(!segment.followGrowth()); // open, but not mapped
    QCOMPARE(segment.error(), IpcError::WrongState);

    SharedMemorySegment unnamable{QString()};
    QVERIFY(!unnamable.createOrOpen(4096));
    QCOMPARE(unnamable.error(), IpcError::NameRefused);
    QVERIFY(!unnamable.isOpen());
}

QTEST_GUILESS_MAIN(TestSharedMemorySegment)
#include "tst_sharedmemorysegment.moc"
