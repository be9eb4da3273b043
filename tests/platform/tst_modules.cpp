#include "platform/modules.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTest>

#include <dlfcn.h>

namespace {

const QString probeName = QStringLiteral("kpivraprobe");

int localFunction()
{
    return 7;
}

} // namespace

class TestModules : public QObject
{
    Q_OBJECT

private slots:
    void findsOnlyModulesAlreadyLoaded();
    void refusesNamesThatAreNotBaseNames_data();
    void refusesNamesThatAreNotBaseNames();
    void namesTheModuleOfAnAddress();
    void derivesBaseNamesFromPaths_data();
    void derivesBaseNamesFromPaths();
};

void TestModules::findsOnlyModulesAlreadyLoaded()
{
    QVERIFY(!platform::findLoadedModule(probeName));
    QVERIFY(!platform::findLoadedModule(probeName)); // the first lookup loaded nothing

    // Loaded by its full path, found again by its soname.
    void *loaded = dlopen(KPIVRA_PROBE_MODULE, RTLD_NOW);
    QVERIFY2(loaded, dlerror());
    const platform::ModuleHandle found = platform::findLoadedModule(probeName);
    QVERIFY(found);
    using Answer = int (*)();
    const auto answer = reinterpret_cast<Answer>(platform::resolveSymbol(found, "kpivraProbeAnswer"));
    QVERIFY(answer);
    QCOMPARE(answer(), 42);
    QVERIFY(!platform::resolveSymbol(found, "noSuchSymbol"));
    QVERIFY(!platform::resolveSymbol(nullptr, "kpivraProbeAnswer"));

    // The handle found keeps the module loaded after its loader lets go.
    QCOMPARE(dlclose(loaded), 0);
    QVERIFY(platform::findLoadedModule(probeName));
    QCOMPARE(answer(), 42);
}

void TestModules::refusesNamesThatAreNotBaseNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("empty") << QString();
    QTest::newRow("path") << QStringLiteral("../lib/kpivraprobe");
}

void TestModules::refusesNamesThatAreNotBaseNames()
{
    QFETCH(QString, name);
    QVERIFY(!platform::findLoadedModule(name));
}

void TestModules::namesTheModuleOfAnAddress()
{
    void *loaded = dlopen(KPIVRA_PROBE_MODULE, RTLD_NOW);
    QVERIFY(loaded);
    const void *probeFunction = dlsym(loaded, "kpivraProbeAnswer");
    QCOMPARE(QFileInfo(platform::modulePathOf(probeFunction)).canonicalFilePath(),
             QFileInfo(QStringLiteral(KPIVRA_PROBE_MODULE)).canonicalFilePath());
    QVERIFY(QFileInfo(platform::modulePathOf(probeFunction)).isAbsolute());
    // What modulePathOf names, findLoadedModule finds again by its base name.
    QCOMPARE(platform::moduleBaseName(platform::modulePathOf(probeFunction)), probeName);

    QCOMPARE(platform::modulePathOf(reinterpret_cast<const void *>(&localFunction)),
             QCoreApplication::applicationFilePath());
    static const int localData = 0;
    QCOMPARE(platform::modulePathOf(&localData), QCoreApplication::applicationFilePath());
    QVERIFY(platform::modulePathOf(nullptr).isEmpty());
    dlclose(loaded);
}

void TestModules::derivesBaseNamesFromPaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("baseName");
    QTest::newRow("library") << QStringLiteral("/opt/growth/libktovi.so") << QStringLiteral("ktovi");
    QTest::newRow("versioned") << QStringLiteral("/usr/lib/libkpivra.so.1.2") << QStringLiteral("kpivra");
    QTest::newRow("no prefix") << QStringLiteral("plugins/ktovi.so") << QStringLiteral("ktovi");
    QTest::newRow("no suffix") << QStringLiteral("/usr/bin/kpivra-shell") << QStringLiteral("kpivra-shell");
    QTest::newRow("lib inside the directory only")
        << QStringLiteral("/usr/lib/x.so") << QStringLiteral("x");
}

void TestModules::derivesBaseNamesFromPaths()
{
    QFETCH(QString, path);
    QFETCH(QString, baseName);
    QCOMPARE(platform::moduleBaseName(path), baseName);
}

QTEST_GUILESS_MAIN(TestModules)
#include "tst_modules.moc"
