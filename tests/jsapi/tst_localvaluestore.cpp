#include "bridgetestcase.h"
#include "base/kpivrasettings.h"
#include "controllerfixture.h"
#include "filesizelimit.h"
#include "jsapi/kpivralocalvalues.h"
#include "platform/registry.h"
#include "popuppage.h"
#include "shelltestmain.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QtTest>

#include <unistd.h>

using namespace bridgetest;

namespace {

const QString storeKey = KPivraSettings::registryKeyPath() + QStringLiteral("\\local");

QString storeFile()
{
    return platform::registryKeyFile(storeKey, platform::RegistryAccess::Write);
}

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Runs the host peer to the end: what it printed, trimmed; *errors gets its standard error.
QString corepeer(const QStringList &arguments, QString *errors = nullptr)
{
    QProcess peer;
    peer.start(QStringLiteral(KPIVRA_COREPEER), arguments);
    if (!peer.waitForFinished(20000) || peer.exitCode() != 0)
        return QStringLiteral("peer failed: ") + QString::fromUtf8(peer.readAllStandardError());
    if (errors)
        *errors = QString::fromUtf8(peer.readAllStandardError());
    return QString::fromUtf8(peer.readAllStandardOutput()).trimmed();
}

// What a host process started now reads under the keys, one line each.
QString readBack(const QStringList &keys)
{
    return corepeer(QStringList{QStringLiteral("local-value")} + keys);
}

bool canMount()
{
    if (geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
        return false;
    return QProcess::execute(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("true")}) == 0;
}

// The files beside the store's file, but for itself.
QStringList besideTheStore()
{
    QStringList names = QFileInfo(storeFile()).dir().entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    names.removeAll(QFileInfo(storeFile()).fileName());
    return names;
}

} // namespace

// The pages' local value store where the disk fails: a value confirmed to a page is what a
// host process started afterwards reads, a failure is an error of its own to the page and a
// log line with the system's reason, and a store that cannot be used is read as empty, said
// so in the log, and kept beside the new one.
class TestLocalValueStore : public BridgeTestCase
{
    Q_OBJECT
public:
    TestLocalValueStore()
        : BridgeTestCase(QStringLiteral("tst_localvaluestore"))
    {
    }

private slots:
    void keepsConfirmedValuesOnAFullDisk_data();
    void keepsConfirmedValuesOnAFullDisk();
    void tellsThePageWhatWasNotStored();
    void readsAndReplacesUnusableStores_data();
    void readsAndReplacesUnusableStores();
    void failsOnAReadOnlyHome();

private:
    void storeTwoValues();

    QByteArray m_twoValues; // the store's file with the values of storeTwoValues()
};

void TestLocalValueStore::storeTwoValues()
{
    QCOMPARE(KPivraLocalValues::setValue("first", "one"), KPivraLocalValues::SetResult::Stored);
    QCOMPARE(KPivraLocalValues::setValue("second", "two"), KPivraLocalValues::SetResult::Stored);
}

void TestLocalValueStore::keepsConfirmedValuesOnAFullDisk_data()
{
    QTest::addColumn<int>("limit"); // bytes that the writer's files may hold

    // The store's file once the third value is in: every offset of its write is a row.
    storeTwoValues();
    m_twoValues = contentsOf(storeFile());
    QCOMPARE(KPivraLocalValues::setValue("third", "three"), KPivraLocalValues::SetResult::Stored);
    const int size = int(QFileInfo(storeFile()).size());
    QVERIFY(QFile::remove(storeFile()));
    for (int limit = 0; limit <= size; ++limit)
        QTest::addRow("full after %d of %d bytes", limit, size) << limit;
}

void TestLocalValueStore::keepsConfirmedValuesOnAFullDisk()
{
    QFETCH(int, limit);
    QVERIFY(writeFile(storeFile(), m_twoValues)); // the two values, stored and confirmed before

    // The writer's log goes to standard error: a log file could not grow either.
    QString log;
    const QString answer = corepeer({QStringLiteral("set-local"), QStringLiteral("third"), QStringLiteral("three"),
                                     QString::number(limit), QStringLiteral("--log"), QStringLiteral("-")},
                                    &log);
    const bool fits = QTest::currentDataTag() == QStringLiteral("full after %1 of %1 bytes").arg(limit);
    QCOMPARE(answer, fits ? QStringLiteral("stored") : QStringLiteral("not stored"));
    if (!fits) {
        const QStringList lines = log.split(QLatin1Char('\n')).filter(QStringLiteral("DurableStorage::writeRegistryValues"));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(QStringLiteral("not stored: cannot write ")), qPrintable(lines.first()));
        QVERIFY2(lines.first().contains(QStringLiteral(": File too large")), qPrintable(lines.first()));
        QCOMPARE(contentsOf(storeFile()), m_twoValues);
    }

    QCOMPARE(readBack({QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")}),
             QStringLiteral("value one\nvalue two\n") + (fits ? QStringLiteral("value three") : QStringLiteral("none")));
    QCOMPARE(besideTheStore(), QStringList());
    QVERIFY(QFile::remove(storeFile()));
}

// The page's own call, in this process, on a disk that has no room for the new store.
void TestLocalValueStore::tellsThePageWhatWasNotStored()
{
    KPivraWebDialog *dialog = openDialog();
    QVERIFY(dialog);
    QCOMPARE(popuppage::call(dialog, QStringLiteral("setLocalValue"), QStringLiteral("{key: 'kept', value: 'old'}")),
             object(R"({"callstatus":"ok"})"));
    QJsonObject answer;
    {
        const FileSizeLimit full(quint64(QFileInfo(storeFile()).size()));
        answer = popuppage::call(dialog, QStringLiteral("setLocalValue"), QStringLiteral("{key: 'kept', value: 'a value longer than a cipher block'}"));
    }
    QCOMPARE(answer, object(R"({"callstatus":"error","errormsg":"not stored"})"));
    // An error of its own: a refused value is only "error".
    QCOMPARE(popuppage::call(dialog, QStringLiteral("setLocalValue"), QStringLiteral("{key: 'kept', value: ''}")),
             object(R"({"callstatus":"error"})"));
    QCOMPARE(readBack({QStringLiteral("kept")}), QStringLiteral("value old"));
    QVERIFY(QFile::remove(storeFile()));
}

void TestLocalValueStore::readsAndReplacesUnusableStores_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason"); // the end of the log line of the reader

    QTest::newRow("garbage") << "garbage" << "is not UTF-8 text";
    QTest::newRow("text that is not INI") << "not ini" << "line 2 is not an INI line";
    QTest::newRow("typed value") << "typed value" << "line 2 holds a typed value (@Variant)";
    QTest::newRow("directory") << "directory" << "is not a regular file";
    QTest::newRow("8 MiB") << "8 MiB" << "holds 8388608 bytes, more than 1048576";
}

// Each store is made in place of the file; a reader started afterwards takes the defaults and
// says why once; a writer started after it moves the store aside, kept as it was, and stores
// the new value, which the next process reads.
void TestLocalValueStore::readsAndReplacesUnusableStores()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    storeTwoValues();
    const QString file = storeFile();
    QVERIFY(QFile::remove(file));
    QByteArray unusable;
    if (kind == QLatin1String("garbage")) {
        unusable.resize(3000);
        QRandomGenerator seeded(23);
        seeded.fillRange(reinterpret_cast<quint32 *>(unusable.data()), unusable.size() / 4);
        unusable.prepend("\xff\xfe");
    } else if (kind == QLatin1String("not ini")) {
        unusable = "first=1\nthis line has no equals sign\n";
    } else if (kind == QLatin1String("typed value")) {
        // A value that QSettings would decode with QDataStream: a list that claims 2^31 entries.
        unusable = "[General]\nsize=@Variant(\\0\\0\\0\\t\\0\\x7f\\xff\\xff\\xff)\n";
    } else if (kind == QLatin1String("8 MiB")) {
        unusable = QByteArray(8 << 20, 'a');
    }
    if (kind == QLatin1String("directory"))
        QVERIFY(QDir().mkpath(file + QStringLiteral("/inside")));
    else
        QVERIFY(writeFile(file, unusable));

    const QString log = m_environment.tempPath(QStringLiteral("reader.log"));
    QFile::remove(log);
    QCOMPARE(corepeer({QStringLiteral("local-value"), QStringLiteral("first"), QStringLiteral("--log"), log}),
             QStringLiteral("none"));
    const QStringList lines = controllerfixture::records(log).filter(QStringLiteral("DurableStorage::readRegistryKey"));
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(QStringLiteral("DurableStorage::readRegistryKey defaults used, the key ")
                                      + storeKey),
             qPrintable(lines.first()));
    QVERIFY2(lines.first().trimmed().endsWith(reason), qPrintable(lines.first()));
    // Read again in this process: still the defaults, and no second line.
    clearOutputs();
    QByteArray plain;
    QVERIFY(!KPivraLocalValues::value("first", &plain));
    QVERIFY(!KPivraLocalValues::value("first", &plain));
    QCOMPARE(recordsOf(QStringLiteral("DurableStorage::readRegistryKey")).size(), 1);

    QCOMPARE(corepeer({QStringLiteral("set-local"), QStringLiteral("first"), QStringLiteral("new"), QStringLiteral("-")}),
             QStringLiteral("stored"));
    QCOMPARE(readBack({QStringLiteral("first")}), QStringLiteral("value new"));
    QCOMPARE(besideTheStore(), QStringList{QFileInfo(file).fileName() + QStringLiteral(".unusable-1")});
    const QString aside = file + QStringLiteral(".unusable-1");
    if (kind == QLatin1String("directory"))
        QVERIFY(QFileInfo::exists(aside + QStringLiteral("/inside")));
    else
        QCOMPARE(contentsOf(aside), unusable);

    QVERIFY(kind == QLatin1String("directory") ? QDir(aside).removeRecursively() : QFile::remove(aside));
    QVERIFY(QFile::remove(file));
}

// A home that became read-only (a read-only bind mount of the registry root, which stops root
// as well): the write fails with the system's reason, the values stored before stay readable.
void TestLocalValueStore::failsOnAReadOnlyHome()
{
    if (!canMount())
        QSKIP("needs root and unshare to mount");
    storeTwoValues();
    const QString root = m_environment.registryRoot();
    const QString log = m_environment.tempPath(QStringLiteral("readonly.log"));
    const QString script = QStringLiteral("mount --bind \"$1\" \"$1\"; mount -o remount,ro,bind \"$1\" \"$1\";"
                                          " exec \"$2\" set-local first changed - --log \"$3\"");
    QProcess writer;
    writer.start(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-ec"), script,
                                             QStringLiteral("sh"), root, QStringLiteral(KPIVRA_COREPEER), log});
    QVERIFY(writer.waitForFinished(20000));
    QCOMPARE(QString::fromUtf8(writer.readAllStandardOutput()).trimmed(), QStringLiteral("not stored"));
    const QStringList lines = controllerfixture::records(log).filter(QStringLiteral("DurableStorage::writeRegistryValues"));
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains(QStringLiteral(": Read-only file system")), qPrintable(lines.first()));

    QCOMPARE(readBack({QStringLiteral("first"), QStringLiteral("second")}), QStringLiteral("value one\nvalue two"));
    QCOMPARE(besideTheStore(), QStringList());
    QVERIFY(QFile::remove(storeFile()));
}

KPIVRA_SHELL_TEST_MAIN(TestLocalValueStore)
#include "tst_localvaluestore.moc"
