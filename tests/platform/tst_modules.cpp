/*
 * Checks module lookup against a real library, the probe, whose path is compiled in as
 * KPIVRA_PROBE_MODULE. The tests load it with QLibrary, then go from its base name to a handle,
 * from the handle to a function, and from the function's address back to the file. The probe's
 * load state is shared by the whole process, so the order of the tests matters.
 */
#include "platform/modules.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>
#include <QTest>

namespace {

const QString probeName = QStringLiteral("kpivraprobe");

int localFunction()
{
    return 7;
}

} // namespace

// Module lookup as every backend does it; the probe module is loaded by its full path.
class TestModules : public QObject
{
    Q_OBJECT

private slots:
    // Has to run first: Qt Test calls the slots in declaration order, and the later tests leave
    // the probe loaded, since destroying a QLibrary does not unload its library.
    void findsOnlyModulesAlreadyLoaded();
    void refusesNamesThatAreNotBaseNames_data();
    void refusesNamesThatAreNotBaseNames();
    void namesTheModuleOfAnAddress();
};

void TestModules::findsOnlyModulesAlreadyLoaded()
{
    QVERIFY(!platform::findLoadedModule(probeName));
    QVERIFY(!platform::findLoadedModule(probeName)); // the first lookup loaded nothing

    QLibrary probe(QStringLiteral(KPIVRA_PROBE_MODULE));
    QVERIFY2(probe.load(), qPrintable(probe.errorString()));
    const platform::ModuleHandle found = platform::findLoadedModule(probeName);
    QVERIFY(found);
    using Answer = int (*)();
    const auto answer = reinterpret_cast<Answer>(platform::resolveSymbol(found, "kpivraProbeAnswer"));
    QVERIFY(answer);
    QCOMPARE(answer(), 42);
    // An unknown symbol and a null module both give null instead of a pointer that could be
    // called.
    QVERIFY(!platform::resolveSymbol(found, "noSuchSymbol"));
    QVERIFY(!platform::resolveSymbol(nullptr, "kpivraProbeAnswer"));
}

void TestModules::refusesNamesThatAreNotBaseNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("empty") << QString();
    QTest::newRow("path") << QStringLiteral("../lib/kpivraprobe");
    QTest::newRow("path with backslashes") << QStringLiteral("..\\lib\\kpivraprobe");
}

void TestModules::refusesNamesThatAreNotBaseNames()
{
    QFETCH(QString, name);
    // The probe is loaded first so that a null result comes from the form of the name; with the
    // module absent, the lookup would find nothing anyway.
    QLibrary probe(QStringLiteral(KPIVRA_PROBE_MODULE));
    QVERIFY(probe.load());
    QVERIFY(!platform::findLoadedModule(name));
}

void TestModules::namesTheModuleOfAnAddress()
{
    QLibrary probe(QStringLiteral(KPIVRA_PROBE_MODULE));
    QVERIFY(probe.load());
    const void *probeFunction = reinterpret_cast<const void *>(probe.resolve("kpivraProbeAnswer"));
    QVERIFY(probeFunction);
    // Canonical paths on both sides, so that symbolic links or ".." in either spelling do not make
    // the same file look different.
    QCOMPARE(QFileInfo(platform::modulePathOf(probeFunction)).canonicalFilePath(),
             QFileInfo(QStringLiteral(KPIVRA_PROBE_MODULE)).canonicalFilePath());
    QVERIFY(QFileInfo(platform::modulePathOf(probeFunction)).isAbsolute());
    // What modulePathOf names, findLoadedModule finds again by its base name.
    QCOMPARE(platform::moduleBaseName(platform::modulePathOf(probeFunction)), probeName);

    QCOMPARE(platform::modulePathOf(reinterpret_cast<const void *>(&localFunction)),
             QCoreApplication::applicationFilePath());
    // Static, so that it lies in the program's own image and not on the stack, where no module
    // would own the address.
    static const int localData = 0;
    QCOMPARE(platform::modulePathOf(&localData), QCoreApplication::applicationFilePath());
    QVERIFY(platform::modulePathOf(nullptr).isEmpty());
}

QTEST_GUILESS_MAIN(TestModules)
#include "tst_modules.moc"
