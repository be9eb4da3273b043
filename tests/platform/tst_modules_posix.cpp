/*
 * Checks two things about module lookup on systems with dlopen. A handle from findLoadedModule
 * must keep the module in memory on its own, which is shown by closing the handle that loaded it.
 * The base name of a path must come out without directory, "lib" prefix or ".so" suffix, which a
 * table of paths covers.
 */
#include "platform/modules.h"

#include <QTest>

#include <dlfcn.h>

namespace {

const QString probeName = QStringLiteral("kpivraprobe");

} // namespace

// Shared objects: names with the "lib" prefix and a version, and a lookup that keeps what it
// finds loaded.
class TestModulesPosix : public QObject
{
    Q_OBJECT

private slots:
    void foundModuleStaysLoaded();
    void derivesBaseNamesFromPaths_data();
    void derivesBaseNamesFromPaths();
};

void TestModulesPosix::foundModuleStaysLoaded()
{
    // Opened with dlopen directly, so that the test owns this reference and can drop it with
    // dlclose below.
    void *loaded = dlopen(KPIVRA_PROBE_MODULE, RTLD_NOW);
    QVERIFY2(loaded, dlerror());
    const platform::ModuleHandle found = platform::findLoadedModule(probeName);
    QVERIFY(found);
    using Answer = int (*)();
    const auto answer = reinterpret_cast<Answer>(platform::resolveSymbol(found, "kpivraProbeAnswer"));
    QVERIFY(answer);
    // The handle found keeps the module loaded after its loader lets go.
    QCOMPARE(dlclose(loaded), 0);
    QVERIFY(platform::findLoadedModule(probeName));
    // The pointer was fetched before dlclose, so this call would jump into unmapped memory if the
    // module had gone.
    QCOMPARE(answer(), 42);
}

void TestModulesPosix::derivesBaseNamesFromPaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("baseName");
    QTest::newRow("library") << QStringLiteral("/opt/growth/libktovi.so") << QStringLiteral("ktovi");
    // Directory, "lib" and ".so.1.2" all go, version included, which leaves kpivra.
    QTest::newRow("versioned") << QStringLiteral("/usr/lib/libkpivra.so.1.2") << QStringLiteral("kpivra");
    QTest::newRow("no prefix") << QStringLiteral("plugins/ktovi.so") << QStringLiteral("ktovi");
    QTest::newRow("no suffix") << QStringLiteral("/usr/bin/kpivra-shell") << QStringLiteral("kpivra-shell");
    QTest::newRow("lib inside the directory only")
        << QStringLiteral("/usr/lib/x.so") << QStringLiteral("x");
}

void TestModulesPosix::derivesBaseNamesFromPaths()
{
    QFETCH(QString, path);
    QFETCH(QString, baseName);
    QCOMPARE(platform::moduleBaseName(path), baseName);
}

QTEST_GUILESS_MAIN(TestModulesPosix)
#include "tst_modules_posix.moc"
