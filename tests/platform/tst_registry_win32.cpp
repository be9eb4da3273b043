/*
 * Checks that the settings object opened for a path under HKEY_CURRENT_USER works on the real
 * Windows registry, and that paths with other roots are refused. The value test crosses the
 * boundary both ways: it writes through platform::openRegistryKey and reads with the raw API, then
 * the reverse, so values kept in some other store would fail it. Both directions work on one test
 * key, which is deleted after each row.
 */
#include "platform/registry.h"
#include "testenvironment.h"

#include <QTest>

#include <windows.h>

namespace {

// Must name the same key as keyPath without its root, since the raw calls take the root as a
// separate handle.
const wchar_t subKey[] = L"SOFTWARE\\Corvanta\\Office\\6.0\\plugins\\kpivra-test";
const QString keyPath = QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Corvanta\\Office\\6.0\\plugins\\kpivra-test");

// A text value as the Win32 registry API reads it, or a null string.
QString nativeValue(const wchar_t *name)
{
    wchar_t buffer[256];
    // Counted in bytes, not characters: 512 for 256 wchar_t. A longer text makes the call fail
    // instead of being cut, so the result is then a null string.
    DWORD size = sizeof buffer;
    if (RegGetValueW(HKEY_CURRENT_USER, subKey, name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
        return {};
    return QString::fromWCharArray(buffer);
}

} // namespace

// The native registry under HKEY_CURRENT_USER.
class TestRegistryWin32 : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void valuesAreInTheNativeRegistry_data();
    void valuesAreInTheNativeRegistry();
    void refusesOtherRoots_data();
    void refusesOtherRoots();

private:
    TestEnvironment m_env{QStringLiteral("registry_win32")};
};

void TestRegistryWin32::cleanup()
{
    // Runs after each data row, so the second spelling of the path can't pass on a value left by
    // the first. The result is ignored because the refusal rows create no key to delete.
    RegDeleteTreeW(HKEY_CURRENT_USER, subKey);
}

void TestRegistryWin32::valuesAreInTheNativeRegistry_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("backslashes") << keyPath;
    QTest::newRow("forward slashes") << QString(keyPath).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

void TestRegistryWin32::valuesAreInTheNativeRegistry()
{
    QFETCH(QString, path);
    const auto key = platform::openRegistryKey(path);
    QVERIFY(key);
    QCOMPARE(key->format(), QSettings::NativeFormat);
    key->setValue(QStringLiteral("Page"), QStringLiteral("http://127.0.0.1/a b"));
    // QSettings may hold a written value back, so it is flushed before the raw API looks for it.
    key->sync();
    QCOMPARE(key->status(), QSettings::NoError);
    QCOMPARE(nativeValue(L"Page"), QStringLiteral("http://127.0.0.1/a b"));

    const wchar_t written[] = L"250";
    // The size is in bytes and includes the terminating null: four wchar_t of two bytes, so 8 for
    // "250".
    QCOMPARE(RegSetKeyValueW(HKEY_CURRENT_USER, subKey, L"Interval", REG_SZ, written, sizeof written),
             LONG(ERROR_SUCCESS));
    QCOMPARE(platform::openRegistryKey(path)->value(QStringLiteral("Interval")).toInt(), 250);
}

void TestRegistryWin32::refusesOtherRoots_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("local machine") << QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvanta");
    QTest::newRow("all users") << QStringLiteral("HKEY_USERS\\.DEFAULT\\SOFTWARE");
    QTest::newRow("no root") << QStringLiteral("SOFTWARE\\Corvanta");
    QTest::newRow("the root itself") << QStringLiteral("HKEY_CURRENT_USER");
    QTest::newRow("root in other case") << QStringLiteral("hkey_current_user\\SOFTWARE");
}

void TestRegistryWin32::refusesOtherRoots()
{
    QFETCH(QString, path);
    QVERIFY(!platform::openRegistryKey(path));
}

QTEST_GUILESS_MAIN(TestRegistryWin32)
#include "tst_registry_win32.moc"
