/*
 * Checks module lookup on Windows with the probe DLL loaded through LoadLibraryW. The first two
 * tests each load it, look it up and free it again; the second then expects the lookup to fail, so
 * no reference may be left over from the first. The last test runs a table of paths through
 * moduleBaseName.
 */
#include "platform/modules.h"

#include <QTest>

#include <windows.h>

namespace {

const QString probeName = QStringLiteral("kpivraprobe");

} // namespace

// DLLs: found by file name without regard to case, borrowed handles, no name prefix.
class TestModulesWin32 : public QObject
{
    Q_OBJECT

private slots:
    void findsByNameInAnyCase();
    void foundHandleIsBorrowed();
    void derivesBaseNamesFromPaths_data();
    void derivesBaseNamesFromPaths();
};

void TestModulesWin32::findsByNameInAnyCase()
{
    // LoadLibraryW wants backslashes in a path, hence the replacement. The temporary string lives
    // until the end of the full expression, so the pointer from utf16() stays valid during the
    // call.
    const HMODULE loaded = LoadLibraryW(reinterpret_cast<const wchar_t *>(
        QStringLiteral(KPIVRA_PROBE_MODULE).replace(QLatin1Char('/'), QLatin1Char('\\')).utf16()));
    QVERIFY(loaded);
    QCOMPARE(platform::findLoadedModule(probeName.toUpper()), platform::ModuleHandle(loaded));
    // Gives back the reference taken above; if it stayed, foundHandleIsBorrowed would still find
    // the module after its own FreeLibrary.
    QVERIFY(FreeLibrary(loaded));
}

// GetModuleHandle takes no reference: once its loader lets go, the module is gone.
void TestModulesWin32::foundHandleIsBorrowed()
{
    const HMODULE loaded = LoadLibraryW(reinterpret_cast<const wchar_t *>(
        QStringLiteral(KPIVRA_PROBE_MODULE).replace(QLatin1Char('/'), QLatin1Char('\\')).utf16()));
    QVERIFY(loaded);
    QVERIFY(platform::findLoadedModule(probeName));
    QVERIFY(FreeLibrary(loaded));
    QVERIFY(!platform::findLoadedModule(probeName));
}

void TestModulesWin32::derivesBaseNamesFromPaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("baseName");
    QTest::newRow("library") << QStringLiteral("C:/Program Files/growth/ktovi.dll") << QStringLiteral("ktovi");
    QTest::newRow("backslashes") << QStringLiteral("C:\\growth\\ktovi.dll") << QStringLiteral("ktovi");
    // Just the directory and the extension are cut: C:/x/libktovi.dll gives libktovi, not ktovi.
    QTest::newRow("a lib prefix is part of the name") << QStringLiteral("C:/x/libktovi.dll")
                                                      << QStringLiteral("libktovi");
    QTest::newRow("program") << QStringLiteral("C:/x/kpivra-shell.exe") << QStringLiteral("kpivra-shell");
}

void TestModulesWin32::derivesBaseNamesFromPaths()
{
    QFETCH(QString, path);
    QFETCH(QString, baseName);
    QCOMPARE(platform::moduleBaseName(path), baseName);
}

QTEST_GUILESS_MAIN(TestModulesWin32)
#include "tst_modules_win32.moc"
