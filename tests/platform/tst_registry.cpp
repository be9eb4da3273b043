/*
 * Checks what openRegistryKey promises regardless of how a platform stores keys. A table of
 * malformed or escaping key paths must each give no key and leave nothing on disk. A valid key
 * must return the values written to it after it has been closed and opened again.
 */
#include "platform/registry.h"
#include "testenvironment.h"

#include <QDir>
#include <QTest>

namespace {

const QString pluginKey = QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Corvanta\\Office\\6.0\\plugins\\kpivra");

} // namespace

// Registry keys as every backend opens them.
class TestRegistry : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void refusesKeyPaths_data();
    void refusesKeyPaths();
    void readsBackStoredValues();

private:
    TestEnvironment m_env{QStringLiteral("registry")};
};

// Runs after each test and each table row. Values are cleared through the key itself as well,
// since removing the directory helps just where keys are files below it.
void TestRegistry::cleanup()
{
    if (const auto key = platform::openRegistryKey(pluginKey))
        key->clear();
    QDir(m_env.registryRoot()).removeRecursively();
}

void TestRegistry::refusesKeyPaths_data()
{
    QTest::addColumn<QString>("keyPath");
    QTest::newRow("empty") << QString();
    QTest::newRow("dot") << QStringLiteral(".");
    QTest::newRow("dot dot") << QStringLiteral("..");
    // One level down and two up would end at x beside the root.
    QTest::newRow("climbing out") << QStringLiteral("a\\..\\..\\x");
    QTest::newRow("climbing out, forward slashes") << QStringLiteral("a/../..");
    QTest::newRow("dot dot at the end") << QStringLiteral("HKEY_CURRENT_USER\\..");
    // This would not leave the root, yet it is refused too: paths are not tidied up, they are
    // rejected.
    QTest::newRow("dot inside") << QStringLiteral("a\\.\\b");
    QTest::newRow("empty component") << QStringLiteral("a\\\\b");
    QTest::newRow("trailing separator") << QStringLiteral("a\\b\\");
    QTest::newRow("absolute") << QStringLiteral("/etc/passwd");
    QTest::newRow("leading backslash") << QStringLiteral("\\etc\\passwd");
    QTest::newRow("drive") << QStringLiteral("C:\\x");
    QTest::newRow("colon inside") << QStringLiteral("a\\b:c");
    // The nul sits in the middle; read as a C string, the path would end at a\b.
    QTest::newRow("nul") << (QStringLiteral("a\\b") + QChar(0) + QStringLiteral("c"));
    QTest::newRow("control character") << QStringLiteral("a\\b\nc");
}

void TestRegistry::refusesKeyPaths()
{
    QFETCH(QString, keyPath);
    QVERIFY(!platform::openRegistryKey(keyPath));
    QCOMPARE(everythingUnder(m_env.tempPath(QString())), QStringList());
}

void TestRegistry::readsBackStoredValues()
{
    {
        const auto key = platform::openRegistryKey(pluginKey, platform::RegistryAccess::Write);
        QVERIFY(key);
        key->setValue(QStringLiteral("Timeout"), QStringLiteral("1000"));
        key->setValue(QStringLiteral("Page"), QStringLiteral("http://127.0.0.1/a b"));
        // Writes the values out now, so that status() reflects a failed write too.
        key->sync();
        QCOMPARE(key->status(), QSettings::NoError);
    }
    // The writing object is gone by now, so the values come through a newly opened key.
    const auto key = platform::openRegistryKey(pluginKey);
    QVERIFY(key);
    bool ok = false;
    QCOMPARE(key->value(QStringLiteral("Timeout")).toInt(&ok), 1000);
    QVERIFY(ok);
    QCOMPARE(key->value(QStringLiteral("Page")).toString(), QStringLiteral("http://127.0.0.1/a b"));

}

QTEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"
