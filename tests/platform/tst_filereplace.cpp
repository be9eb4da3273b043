/*
 * Checks file replacement through its visible results: the target's bytes, the directory listing
 * and the error text. Each test starts from an empty directory, so whatever is found beside
 * store.ini afterwards comes from the test or from replaceFile. The stale file cases plant a
 * neighbour with a chosen name and age, then see whether the next replacement removes it.
 */
#include "platform/filereplace.h"
#include "testenvironment.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTest>

namespace {

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    // The marker makes a missing or unreadable file differ from an empty one, which the "emptied"
    // row expects.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

// What every backend promises of a file replacement: all of the new content or none of it,
// and nothing left beside the file.
class TestFileReplace : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void replacesTheWholeFile_data();
    void replacesTheWholeFile();
    void failsWithoutADirectory();
    void removesStaleTemporaryFiles_data();
    void removesStaleTemporaryFiles();

private:
    QString dir() const { return m_env.tempPath(QStringLiteral("files")); }

    TestEnvironment m_env{QStringLiteral("filereplace")};
};

void TestFileReplace::init()
{
    QDir(dir()).removeRecursively();
    QVERIFY(QDir().mkpath(dir()));
}

void TestFileReplace::replacesTheWholeFile_data()
{
    QTest::addColumn<QByteArray>("before"); // null: no file yet
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("new file") << QByteArray() << QByteArray("first\n");
    QTest::newRow("longer") << QByteArray("old") << QByteArray("a longer content\n");
    QTest::newRow("shorter") << QByteArray("an old and long content\n") << QByteArray("new");
    QTest::newRow("emptied") << QByteArray("old") << QByteArray("");
    // The explicit length keeps the zero bytes; without it the array would end at the first one
    // and be empty.
    QTest::newRow("binary") << QByteArray("old") << QByteArray("\0\x01\xff\n\0", 5);
    QTest::newRow("4 MiB") << QByteArray("old") << QByteArray(4 << 20, 'x');
}

void TestFileReplace::replacesTheWholeFile()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    const QString path = dir() + QStringLiteral("/store.ini");
    // A null array means that no file is created, which an empty one would not. The QFile closes
    // at the end of this block, so the old content is written out before the replacement.
    if (!before.isNull()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(before) == before.size());
    }

    QString error;
    QVERIFY2(platform::replaceFile(path, after, &error), qPrintable(error));
    QCOMPARE(contentsOf(path), after);
    // Hidden entries are listed too, so a leftover temporary file with a leading dot would also
    // fail the comparison.
    QCOMPARE(QDir(dir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("store.ini")});
}

void TestFileReplace::failsWithoutADirectory()
{
    const QString path = dir() + QStringLiteral("/missing/store.ini");
    QString error;
    QVERIFY(!platform::replaceFile(path, "content", &error));
    QVERIFY2(error.startsWith(QStringLiteral("cannot create a temporary file for ")), qPrintable(error));
    QVERIFY2(error.contains(QStringLiteral("missing")), qPrintable(error));
    // The failed call must not have created the missing directory and the file in it.
    QVERIFY(!QFileInfo::exists(path));
}

void TestFileReplace::removesStaleTemporaryFiles_data()
{
    QTest::addColumn<QString>("name");  // a file beside store.ini
    QTest::addColumn<int>("minutesOld"); // since it was last written
    QTest::addColumn<bool>("removed");

    QTest::newRow("left by a killed writer") << QStringLiteral("store.ini.new-k1lledWr1t") << 11 << true;
    // Same name pattern as the row above, so only the age differs: a file 11 minutes old goes and
    // one of 1 minute stays. The limit lies somewhere between.
    QTest::newRow("being written") << QStringLiteral("store.ini.new-st1llAt1t") << 1 << false;
    QTest::newRow("another file's") << QStringLiteral("other.ini.new-k1lledWr1t") << 11 << false;
    QTest::newRow("not a temporary file") << QStringLiteral("store.ini.unusable-1") << 11 << false;
}

// A writer killed mid-write leaves its temporary file; the next replacement of the same file
// removes it, but never one that a writer may still be filling.
void TestFileReplace::removesStaleTemporaryFiles()
{
    QFETCH(QString, name);
    QFETCH(int, minutesOld);
    QFETCH(bool, removed);
    QFile leftOver(dir() + QLatin1Char('/') + name);
    // The flush comes before the time is changed, because bytes written out later, on close, would
    // make the file look new again.
    QVERIFY(leftOver.open(QIODevice::WriteOnly) && leftOver.write("cut sh") == 6 && leftOver.flush());
    // For example, 11 minutes give -660 seconds, a modification time 11 minutes in the past.
    QVERIFY(leftOver.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-60 * minutesOld),
                                 QFileDevice::FileModificationTime));
    leftOver.close();

    QString error;
    QVERIFY2(platform::replaceFile(dir() + QStringLiteral("/store.ini"), "new", &error), qPrintable(error));
    // Asks the file system by name, so it works although the file was closed above.
    QCOMPARE(leftOver.exists(), !removed);
    QCOMPARE(contentsOf(dir() + QStringLiteral("/store.ini")), QByteArray("new"));
}

QTEST_GUILESS_MAIN(TestFileReplace)
#include "tst_filereplace.moc"
