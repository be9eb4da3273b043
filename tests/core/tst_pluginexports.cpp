/*
 * Calls the plug-in's exported functions and checks the returned code, the number of callback runs
 * and whether the controller was kept, replaced or removed. A replacement is proved by the number
 * of collected "kpivra" module names, because a new controller may be allocated at the address of
 * the old one. The controller outlives a test function, so each row of messages() first forces its
 * own starting state. Qt Test runs the slots in declaration order, which lets the state change
 * check come before any message is sent.
 */
#include "core/kpivra.h"
#include "core/pluginexports.h"
#include "host/hostmessagecallback.h"
#include "host/hostplugininfo.h"
#include "shelltestmain.h"
#include "testenvironment.h"

#include <QtTest>

namespace {

class CountingCallback : public HostMessageCallback
{
public:
    void invoke() override { ++calls; }
    int calls = 0;
};

// Only the difference between two calls matters: the tests expect one more entry per controller
// built and none taken away when a controller goes.
int controllersBuilt()
{
    return int(HostPluginInfo::collectedModuleNames().count(QStringLiteral("kpivra")));
}

// The pointer belongs to text and is good only for the duration of this call. An empty QString
// still gives a pointer to a terminator, so a null text needs a test of its own.
std::int32_t send(const QString &text, HostMessageCallback *callback)
{
    return AcceptHostMessage(0, 0, reinterpret_cast<const char16_t *>(text.utf16()), 0, callback);
}

} // namespace

class TestPluginExports : public QObject
{
    Q_OBJECT

private slots:
    void stateChangeBeforeAnyReport();
    void messages_data();
    void messages();
    void nullTextIsOrdinary();
    void cleanupTestCase();

private:
    TestEnvironment m_environment{QStringLiteral("tst_pluginexports")};
};

void TestPluginExports::stateChangeBeforeAnyReport()
{
    QCOMPARE(onKtoviSdkStateChange(), -1);
}

void TestPluginExports::messages_data()
{
    QTest::addColumn<bool>("controllerBefore");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("after"); // "none", "same" or "new"
    QTest::addColumn<int>("callbacks");

    // Text beginning with the exact keyword gives 100 and leaves the controller alone; the full
    // exit query gives 99, removes it and runs the callback. Everything else gives 99 and builds a
    // controller.
    const QString exitQuery = QStringLiteral("QxoHost:QueryProcessExit");
    QTest::newRow("first ordinary message") << false << QStringLiteral("start") << 99 << "new" << 0;
    QTest::newRow("ordinary message replaces") << true << QStringLiteral("start") << 99 << "new" << 0;
    QTest::newRow("empty text is ordinary") << true << QString() << 99 << "new" << 0;
    QTest::newRow("exit query in lower case is ordinary") << true << exitQuery.toLower() << 99 << "new" << 0;
    QTest::newRow("exit query") << true << exitQuery << 99 << "none" << 1;
    QTest::newRow("exit query without controller") << false << exitQuery << 99 << "none" << 1;
    QTest::newRow("exit query and a blank") << true << exitQuery + QLatin1Char(' ') << 100 << "same" << 0;
    QTest::newRow("other host message") << true << QStringLiteral("QxoHost:QueryTheme") << 100 << "same" << 0;
    QTest::newRow("host keyword without controller") << false << QStringLiteral("QxoHost") << 100 << "none" << 0;
}

void TestPluginExports::messages()
{
    QFETCH(bool, controllerBefore);
    QFETCH(QString, text);
    QFETCH(QString, after);

    CountingCallback setupCallback;
    // An ordinary message builds a controller and the exit query removes one, so either state is
    // reached whatever the previous row left. The separate callback keeps this call out of the
    // row's count.
    send(controllerBefore ? QStringLiteral("setup") : QStringLiteral("QxoHost:QueryProcessExit"), &setupCallback);
    QCOMPARE(KPivra::instance() != nullptr, controllerBefore);
    KPivra *const before = KPivra::instance();
    const int builtBefore = controllersBuilt();

    CountingCallback callback;
    QTEST(int(send(text, &callback)), "result");
    QTEST(callback.calls, "callbacks");

    if (after == QLatin1String("none")) {
        QVERIFY(!KPivra::instance());
    } else if (after == QLatin1String("same")) {
        QCOMPARE(KPivra::instance(), before);
        QCOMPARE(controllersBuilt(), builtBefore);
    } else {
        QVERIFY(KPivra::instance());
        QCOMPARE(controllersBuilt(), builtBefore + 1);
    }
}

void TestPluginExports::nullTextIsOrdinary()
{
    const int builtBefore = controllersBuilt();
    QCOMPARE(AcceptHostMessage(0, 0, nullptr, 0, nullptr), 99);
    QVERIFY(KPivra::instance());
    QCOMPARE(controllersBuilt(), builtBefore + 1);
}

void TestPluginExports::cleanupTestCase()
{
    // The null text test leaves a controller behind; it is removed here, while m_environment still
    // exists.
    CountingCallback callback;
    send(QStringLiteral("QxoHost:QueryProcessExit"), &callback);
}

KPIVRA_SHELL_TEST_MAIN(TestPluginExports)
#include "tst_pluginexports.moc"
