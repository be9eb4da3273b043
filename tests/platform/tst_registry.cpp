/*
 * Exercises registry keys through the calls that the backends share: opening a key as a QSettings
 * object, writing a batch of values with writeRegistryValues, and rejecting malformed key paths
 * and value names. Stored values are checked by opening the key again, not through the object that
 * wrote them. The tests share one plug-in key and one environment, so cleanup() has to empty both
 * between rows for the checks on exact contents to hold.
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
    void writesValuesAsQSettingsReadsThem_data();
    void writesValuesAsQSettingsReadsThem();
    void refusesValueNames_data();
    void refusesValueNames();

private:
    TestEnvironment m_env{QStringLiteral("registry")};
};

// Qt Test runs this after each test function and each data row, so a row starts without the values
// of the one before.
void TestRegistry::cleanup()
{
    // Clearing through the key also empties it where its values are not files below
    // registryRoot(). The object ends with this if statement, so its pending changes are flushed
    // before the directory is removed and cannot bring a file back afterwards.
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
    // Two steps up from one component deep: a\..\..\x would end beside the root, not below it.
    QTest::newRow("climbing out") << QStringLiteral("a\\..\\..\\x");
    QTest::newRow("climbing out, forward slashes") << QStringLiteral("a/../..");
    QTest::newRow("dot dot at the end") << QStringLiteral("HKEY_CURRENT_USER\\..");
    QTest::newRow("dot inside") << QStringLiteral("a\\.\\b");
    // After C++ unescaping this is a\\b, two separators with nothing between them.
    QTest::newRow("empty component") << QStringLiteral("a\\\\b");
    QTest::newRow("trailing separator") << QStringLiteral("a\\b\\");
    QTest::newRow("absolute") << QStringLiteral("/etc/passwd");
    QTest::newRow("leading backslash") << QStringLiteral("\\etc\\passwd");
    QTest::newRow("drive") << QStringLiteral("C:\\x");
    QTest::newRow("colon inside") << QStringLiteral("a\\b:c");
    // A C interface would stop at the nul and open a\b, a different key from the one asked for.
    QTest::newRow("nul") << (QStringLiteral("a\\b") + QChar(0) + QStringLiteral("c"));
    QTest::newRow("control character") << QStringLiteral("a\\b\nc");
}

void TestRegistry::refusesKeyPaths()
{
    QFETCH(QString, keyPath);
    QVERIFY(!platform::openRegistryKey(keyPath));
    // A refusal must come before anything is created, so the whole temporary directory has to be
    // empty, not just the registry root.
    QCOMPARE(everythingUnder(m_env.tempPath(QString())), QStringList());
}

void TestRegistry::readsBackStoredValues()
{
    {
        const auto key = platform::openRegistryKey(pluginKey, platform::RegistryAccess::Write);
        QVERIFY(key);
        key->setValue(QStringLiteral("Timeout"), QStringLiteral("1000"));
        key->setValue(QStringLiteral("Page"), QStringLiteral("http://127.0.0.1/a b"));
        // Values are written lazily, so without this sync the status below would say nothing about
        // storing them.
        key->sync();
        QCOMPARE(key->status(), QSettings::NoError);
    }
    const auto key = platform::openRegistryKey(pluginKey);
    QVERIFY(key);
    bool ok = false;
    QCOMPARE(key->value(QStringLiteral("Timeout")).toInt(&ok), 1000);
    QVERIFY(ok);
    QCOMPARE(key->value(QStringLiteral("Page")).toString(), QStringLiteral("http://127.0.0.1/a b"));

}

void TestRegistry::writesValuesAsQSettingsReadsThem_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");

    QTest::newRow("plain") << "plain" << "text";
    // An equals sign separates name from value in an INI file, so the one in the name must be
    // escaped.
    QTest::newRow("base64 padding") << "aGk=" << "dGV4dA==";
    // QSettings splits an unquoted INI value at commas into a string list, and a semicolon starts
    // a comment; toString() would then not give the text back.
    QTest::newRow("list separators") << "list" << "a, b;c=d";
    QTest::newRow("blanks at the ends") << "blanks" << "  both ends  ";
    // QSettings reads a leading @ as the mark of a typed value, so plain text that starts with one
    // needs escaping.
    QTest::newRow("typed-value prefix") << "at" << "@ByteArray(x)";
    QTest::newRow("quotes and backslashes") << "quotes" << "say \"\\x41\" \\";
    QTest::newRow("line breaks and tabs") << "breaks" << "a\nb\r\nc\td";
    // The literal is split so that the compiler does not take "beef" as more digits of \x01. The
    // same trap exists in the INI file, where an escape followed by hex digits would be read as
    // one longer number.
    QTest::newRow("control character before hex digits") << "control" << QStringLiteral("\x01" "beef\x7f" "0");
    QTest::newRow("non-ascii") << "caf\u00e9 \u2713" << "\u00e9t\u00e9 \u2713 \U0001F600";
    QTest::newRow("empty") << "empty" << "";
    // QSettings percent-encodes names in INI files, so a literal %20 must return as three
    // characters, not as a blank.
    QTest::newRow("name of escapes") << "a b%20c.d-e_f" << "v";
}

// Each value next to values that QSettings wrote, which stay as they were: what a new QSettings
// reads back is exactly what was stored.
void TestRegistry::writesValuesAsQSettingsReadsThem()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    {
        const auto key = platform::openRegistryKey(pluginKey, platform::RegistryAccess::Write);
        key->setValue(QStringLiteral("before"), QStringLiteral("kept, as written"));
        key->setValue(QStringLiteral("group/inner"), 7);
        // The tested name already has a value, so the write must replace an entry and not only add
        // one.
        key->setValue(name, QStringLiteral("replaced"));
    }
    QString error;
    QVERIFY2(platform::writeRegistryValues(pluginKey, {{name, value}, {QStringLiteral("second"), QStringLiteral("2")}}, &error),
             qPrintable(error));

    const auto key = platform::openRegistryKey(pluginKey);
    QCOMPARE(key->value(name).toString(), value);
    QCOMPARE(key->value(QStringLiteral("second")).toString(), QStringLiteral("2"));
    QCOMPARE(key->value(QStringLiteral("before")).toString(), QStringLiteral("kept, as written"));
    QCOMPARE(key->value(QStringLiteral("group/inner")).toInt(), 7);
    // Comparing complete sorted lists also catches a name that was stored in a mangled form beside
    // the right one.
    QStringList names{name, QStringLiteral("second"), QStringLiteral("before"), QStringLiteral("group/inner")};
    names.sort();
    QStringList stored = key->allKeys();
    stored.sort();
    QCOMPARE(stored, names);
    QVERIFY2(platform::registryKeyProblem(pluginKey).isEmpty(), qPrintable(platform::registryKeyProblem(pluginKey)));
}

void TestRegistry::refusesValueNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("empty") << QString();
    // QSettings takes a slash in a name as a group separator, so this would land in a group and
    // not in the key itself.
    QTest::newRow("group") << QStringLiteral("group/name");
    QTest::newRow("key separator") << QStringLiteral("sub\\name");
}

void TestRegistry::refusesValueNames()
{
    QFETCH(QString, name);
    QString error;
    QVERIFY(!platform::writeRegistryValues(pluginKey, {{name, QStringLiteral("v")}}, &error));
    QVERIFY2(error.contains(QStringLiteral("not a plain name")), qPrintable(error));
    // Opening a key that was never stored gives an empty object, which shows that the refused
    // write left no value behind.
    QCOMPARE(platform::openRegistryKey(pluginKey)->allKeys(), QStringList());
}

QTEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"
