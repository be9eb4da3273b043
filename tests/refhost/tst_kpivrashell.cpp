#include "outputfiles.h"
#include "platform/registry.h"
#include "shelltestmain.h"
#include "testenvironment.h"

#include <QImage>
#include <QProcess>
#include <QtTest>

#include <csignal>

namespace {

const QString fixturePlugin = QStringLiteral(KPIVRA_FIXTURE_PLUGIN);

// Runs kpivra-shell to its end; false when it did not end in time.
bool runShell(QProcess *shell, const QStringList &arguments)
{
    shell->start(QStringLiteral(KPIVRA_SHELL), arguments);
    return shell->waitForFinished(60000);
}

bool isRed(QRgb pixel)
{
    return qRed(pixel) > 200 && qGreen(pixel) < 60 && qBlue(pixel) < 60;
}

} // namespace

class TestKpivraShell : public QObject
{
    Q_OBJECT

private slots:
    void runsWithoutPlugin();
    void unusablePlugin_data();
    void unusablePlugin();
    void pluginLifecycle();
    void terminationSignal_data();
    void terminationSignal();
    void realPlugin();

private:
    TestEnvironment m_environment{QStringLiteral("tst_kpivrashell")};
};

void TestKpivraShell::runsWithoutPlugin()
{
    const QString screenshot = m_environment.tempPath(QStringLiteral("noplugin.png"));
    const QString log = m_environment.tempPath(QStringLiteral("noplugin.log"));
    QProcess shell;
    QVERIFY(runShell(&shell, {QStringLiteral("--no-plugin"), QStringLiteral("--quit-after"),
                              QStringLiteral("0.2"), QStringLiteral("--window-size"),
                              QStringLiteral("640x400"), QStringLiteral("--screenshot"),
                              screenshot, QStringLiteral("--log"), log}));
    QCOMPARE(shell.exitStatus(), QProcess::NormalExit);
    QVERIFY2(shell.exitCode() == 0, shell.readAllStandardError().constData());

    const QImage image(screenshot, "PNG");
    QCOMPARE(image.size(), QSize(640, 400));
    QCOMPARE(qAlpha(image.pixel(5, 5)), 255); // the window was painted, not an empty canvas

    const QStringList records = hostLogRecords(log, QStringLiteral("host"));
    QVERIFY(records.contains(QStringLiteral("running without a plug-in")));
    QVERIFY(records.contains(QStringLiteral("shutting down: --quit-after elapsed")));
    QVERIFY(records.contains(QStringLiteral("screenshot written to ") + screenshot));
}

void TestKpivraShell::unusablePlugin_data()
{
    QTest::addColumn<QString>("plugin");
    QTest::addColumn<QString>("message");

    QTest::newRow("missing file") << QStringLiteral("/nonexistent/libkpivra.so")
                                  << QStringLiteral("cannot load plug-in /nonexistent/libkpivra.so");
    QTest::newRow("library without the entry point")
        << QStringLiteral(KPIVRA_LIBRARY_WITHOUT_ENTRY)
        << QStringLiteral("cannot resolve AcceptHostMessage in ");
}

void TestKpivraShell::unusablePlugin()
{
    QFETCH(QString, plugin);
    QFETCH(QString, message);

    const QString log = m_environment.tempPath(QStringLiteral("unusable.log"));
    QFile::remove(log);
    QProcess shell;
    QVERIFY(runShell(&shell, {QStringLiteral("--plugin"), plugin, QStringLiteral("--quit-after"),
                              QStringLiteral("5"), QStringLiteral("--log"), log}));
    QCOMPARE(shell.exitStatus(), QProcess::NormalExit);
    QVERIFY(shell.exitCode() != 0);
    const QString errorOutput = QString::fromLocal8Bit(shell.readAllStandardError());
    QVERIFY2(errorOutput.contains(message), qPrintable(errorOutput));

    const QStringList records = hostLogRecords(log, QStringLiteral("host"));
    QCOMPARE(records.size(), 1);
    QVERIFY2(records.at(0).startsWith(message), qPrintable(records.at(0)));
}

void TestKpivraShell::pluginLifecycle()
{
    const QString screenshot = m_environment.tempPath(QStringLiteral("fixture.png"));
    const QString log = m_environment.tempPath(QStringLiteral("fixture.log"));
    const QString registry = m_environment.tempPath(QStringLiteral("shell-registry"));
    const QString uuid = QStringLiteral("01234567-89ab-4cde-8f01-23456789abcd");
    QProcess shell;
    QVERIFY(runShell(&shell, {QStringLiteral("--plugin"), fixturePlugin,
                              QStringLiteral("--registry"), registry,
                              QStringLiteral("--ipc-scope"), QStringLiteral("shell-scope"),
                              QStringLiteral("--device-uuid"), uuid,
                              QStringLiteral("--quit-after"), QStringLiteral("0.3"),
                              QStringLiteral("--window-size"), QStringLiteral("500x300"),
                              QStringLiteral("--screenshot"), screenshot,
                              QStringLiteral("--log"), log}));
    QCOMPARE(shell.exitStatus(), QProcess::NormalExit);
    QVERIFY2(shell.exitCode() == 0, shell.readAllStandardError().constData());

    // The plug-in sees the shown window and the options at its start message, and the
    // application object still alive at its exit query.
    const QString host = QStringLiteral(" registry=") + registry
        + QLatin1String(" scope=shell-scope uuid=") + uuid;
    QCOMPARE(hostLogRecords(log, QStringLiteral("fixture")),
             QStringList({QStringLiteral("message \"start\" app=alive window=visible") + host,
                          QStringLiteral("message \"QxoHost:QueryProcessExit\" app=alive "
                                         "window=visible")
                              + host}));

    const QStringList records = hostLogRecords(log, QStringLiteral("host"));
    const QStringList expectedOrder{
        QStringLiteral("plug-in loaded from ") + fixturePlugin,
        QStringLiteral("start message answered 99"),
        QStringLiteral("shutting down: --quit-after elapsed"),
        QStringLiteral("screenshot written to ") + screenshot,
        QStringLiteral("plug-in acknowledged exit"),
        QStringLiteral("exit query answered 99"),
    };
    QCOMPARE(records, expectedOrder);

    // The pop-up sits over the window in the screenshot, at its place to the pixel.
    const QImage image(screenshot, "PNG");
    QCOMPARE(image.size(), QSize(500, 300));
    QVERIFY(isRed(image.pixel(40, 30)));
    QVERIFY(isRed(image.pixel(159, 109)));
    QVERIFY(!isRed(image.pixel(39, 29)));
    QVERIFY(!isRed(image.pixel(160, 110)));
}

void TestKpivraShell::terminationSignal_data()
{
    QTest::addColumn<int>("signalNumber");

    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestKpivraShell::terminationSignal()
{
    QFETCH(int, signalNumber);

    const QString log = m_environment.tempPath(QStringLiteral("signal.log"));
    QFile::remove(log);
    QProcess shell;
    shell.start(QStringLiteral(KPIVRA_SHELL),
                {QStringLiteral("--plugin"), fixturePlugin, QStringLiteral("--log"), log});
    QTRY_VERIFY_WITH_TIMEOUT(hostLogRecords(log, QStringLiteral("host"))
                                     .contains(QStringLiteral("start message answered 99"))
                                 || shell.state() == QProcess::NotRunning,
                             30000);
    QVERIFY2(shell.state() == QProcess::Running, shell.readAllStandardError().constData());
    QCOMPARE(::kill(static_cast<pid_t>(shell.processId()), signalNumber), 0);
    QVERIFY(shell.waitForFinished(30000));
    QCOMPARE(shell.exitStatus(), QProcess::NormalExit);
    QCOMPARE(shell.exitCode(), 0);

    const QStringList records = hostLogRecords(log, QStringLiteral("host"));
    QVERIFY(records.contains(QStringLiteral("shutting down: signal ")
                             + QString::number(signalNumber)));
    QVERIFY(records.contains(QStringLiteral("plug-in acknowledged exit")));
}

void TestKpivraShell::realPlugin()
{
    // The plug-in logs only when its registry key holds the access code and asks for it.
    {
        const std::unique_ptr<QSettings> key = platform::openRegistryKey(
            QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Corvanta\\Office\\6.0\\plugins\\kpivra"));
        QVERIFY(key);
        key->setValue(QStringLiteral("magic"), QStringLiteral(KPIVRA_ACCESS_CODE_TEXT));
        key->setValue(QStringLiteral("needLog"), true);
        key->sync();
        QCOMPARE(key->status(), QSettings::NoError);
    }
    const QString log = m_environment.tempPath(QStringLiteral("real.log"));
    QProcess shell;
    QVERIFY(runShell(&shell, {QStringLiteral("--plugin"), QStringLiteral(KPIVRA_REAL_PLUGIN),
                              QStringLiteral("--registry"), m_environment.registryRoot(),
                              QStringLiteral("--quit-after"), QStringLiteral("0.5"),
                              QStringLiteral("--log"), log}));
    QCOMPARE(shell.exitStatus(), QProcess::NormalExit);
    QVERIFY2(shell.exitCode() == 0, shell.readAllStandardError().constData());

    // The plug-in's records reach the host's log file through the shared host runtime.
    QVERIFY(!hostLogRecords(log, QStringLiteral("kpivra")).isEmpty());
    const QStringList records = hostLogRecords(log, QStringLiteral("host"));
    QVERIFY(records.contains(QStringLiteral("start message answered 99")));
    QVERIFY(records.contains(QStringLiteral("plug-in acknowledged exit")));
    QVERIFY(records.contains(QStringLiteral("exit query answered 99")));
}

KPIVRA_SHELL_TEST_MAIN(TestKpivraShell)
#include "tst_kpivrashell.moc"
