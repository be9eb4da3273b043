/*
 * Tests the Win32 side of the shared memory segment, where the memory lives only while some handle
 * to it is open. One test lets the only user go and expects a fresh, zeroed segment under the same
 * name. The other keeps the creator open while a second object joins with the same, a larger or a
 * smaller size, and expects both to see the creator's size rounded up to whole pages.
 */
#include "platform/sharedmemorysegment.h"
#include "segmentbytes.h"
#include "testenvironment.h"

#include <QTest>

#include <cstring>

using platform::SharedMemorySegment;

using segmentbytes::blockName;
using segmentbytes::contents;
using segmentbytes::padded;

// A Win32 file mapping: it dies with its last handle, keeps the size its creator gave it and
// is mapped in whole pages.
class TestSharedMemorySegmentWin32 : public QObject
{
    Q_OBJECT

private slots:
    void diesWithItsLastHandle();
    void keepsItsCreatorsSizeInWholePages_data();
    void keepsItsCreatorsSizeInWholePages();

private:
    // Gives "segment-1", "segment-2" and so on, so each row begins with a name that no earlier
    // row's mapping can still hold.
    static QString uniqueName() { return QStringLiteral("segment-%1").arg(++s_names); }
    static int s_names;
    TestEnvironment m_env{QStringLiteral("sharedmemory_win32")};
};

int TestSharedMemorySegmentWin32::s_names = 0;

void TestSharedMemorySegmentWin32::diesWithItsLastHandle()
{
    {
        SharedMemorySegment writer(blockName);
        QVERIFY(writer.createOrOpen(4096) && writer.map());
        QVERIFY(writer.isCreator());
        // The marker must be gone when the name is used again, which tells a new mapping from a
        // surviving one.
        std::memcpy(writer.data(), "lost", 4);
    }
    SharedMemorySegment reader(blockName);
    QVERIFY(reader.createOrOpen(4096) && reader.map());
    QVERIFY(reader.isCreator()); // a new mapping of the same name
    QCOMPARE(contents(reader), QByteArray(4096, '\0'));
}

void TestSharedMemorySegmentWin32::keepsItsCreatorsSizeInWholePages_data()
{
    QTest::addColumn<uint>("createdSize");
    QTest::addColumn<uint>("openedSize");
    QTest::addColumn<uint>("mappedSize"); // what both then see: the creator's size, in pages

    // Asked for at run time, so the rows hold for other page sizes too. With 4096-byte pages, 100
    // bytes round up to 4096 and 4097 bytes to 8192.
    const uint page = SharedMemorySegment::pageSize();
    QTest::newRow("same size") << page << page << page;
    QTest::newRow("opener asks for more") << page << 3 * page << page;
    QTest::newRow("opener asks for less") << 2 * page << page << 2 * page;
    QTest::newRow("not a page multiple") << 100u << 100u << page;
    QTest::newRow("just over a page") << page + 1 << page + 1 << 2 * page;
}

void TestSharedMemorySegmentWin32::keepsItsCreatorsSizeInWholePages()
{
    QFETCH(uint, createdSize);
    QFETCH(uint, openedSize);
    QFETCH(uint, mappedSize);
    const QString name = uniqueName();

    // Stays alive to the end of the row: if it closed before the opener came, the opener would
    // become the creator of a new mapping.
    SharedMemorySegment creator(name);
    QVERIFY(creator.createOrOpen(createdSize));
    QVERIFY(creator.isCreator());
    QVERIFY(creator.map());
    QCOMPARE(creator.mappedSize(), mappedSize);
    // Covers the rounded size, so the bytes between the requested 100 and the end of the page must
    // be mapped and zero as well.
    QCOMPARE(contents(creator), QByteArray(int(mappedSize), '\0'));
    std::memcpy(creator.data(), "kept", 4);

    SharedMemorySegment opener(name);
    // Asking for three pages of a one-page mapping succeeds, so a caller has to go by mappedSize()
    // and not by the size it asked for.
    QVERIFY2(opener.createOrOpen(openedSize), qPrintable(opener.errorString()));
    QVERIFY(!opener.isCreator());
    QVERIFY(opener.map());
    QCOMPARE(opener.mappedSize(), mappedSize);
    QCOMPARE(contents(opener), padded("kept", int(mappedSize)));
    QVERIFY(creator.followGrowth()); // nothing to follow: the view stays as it is
    QCOMPARE(creator.mappedSize(), mappedSize);
    QCOMPARE(contents(creator), padded("kept", int(mappedSize)));
}

QTEST_GUILESS_MAIN(TestSharedMemorySegmentWin32)
#include "tst_sharedmemorysegment_win32.moc"
