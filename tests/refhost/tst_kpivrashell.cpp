#include "filesizelimit.h"
#include "outputfiles.h"
#include "pluginkey.h"
#include "shelltestmain.h"
#include "testenvironment.h"

#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QtTest>

#include <csignal>
#include <optional>

namespace {

// A plug-in that logs what it sees at each host message under the module "fixture", which
// pluginLifecycle and foreground read.
const QString fixturePlugin = QStringLiteral(KPIVRA_FIXTURE_PLUGIN);

// Runs kpivra-shell to its end; false when it did not end in time.
bool runShell(QProcess *shell, const QStringList &arguments)
{
    // A program that cannot be started needs no check of its own: waitForFinished then returns
    // false as well.
    shell->start(QStringLiteral(KPIVRA_SHELL), arguments);
    return shell->waitForFinished(60000);
}

// Leaves some room in every channel, so small colour differences in drawing do not matter.
bool isRed(QRgb pixel)
{
    return qRed(pixel) > 200 && qGreen(pixel) < 60 && qBlue(pixel) < 60;
}

// The first record of the module that starts with `start`, or empty.
QString firstRecord(const QString &log, const QString &start, const QString &module = QStringLiteral("host"))
{
    // The log is read again at each call, so this can stand in a polling condition; the empty
    // result is what the waiting tests check for.
    const QStringList records = hostLogRecords(log, module);
    for (const QString &record : records) {
        if (record.startsWith(start))
            return record;
    }
    return QString();
}

// When the host log's first record with this text was written.
QDateTime recordTime(const QString &log, const QString &text)
{
    // A file that cannot be opened and a text that is not found both give an invalid time, which
    // the caller has to check.
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return QDateTime();
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        // The "] " in front ties the match to the start of the message, so a longer record that
        // merely ends with the text does not count. The time is the part of the line before the
        // first space.
        if (line.endsWith(QLatin1String("] ") + text))
            return QDateTime::fromString(line.section(QLatin1Char(' '), 0, 0), Qt::ISODateWithMs);
    }
    return QDateTime();
}

void sendSignal(const QProcess &shell, int signalNumber)
{
    // The shell must be running. processId() is 0 otherwise, and kill() with 0 would signal the
    // test's own process group.
    QCOMPARE(::kill(static_cast<pid_t>(shell.processId()), signalNumber), 0);
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The size is compared because write() may report fewer bytes; the file is closed on return,
    // before another process reads it.
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The plug-in reads its settings only when its registry key holds the access code.
void writePluginKey(const QVariantMap &values = {})
{
    QVERIFY(writePluginRegistryKey(QStringLiteral(KPIVRA_ACCESS_CODE_TEXT), values));
}

} // namespace

class TestKpivraShell : public QObject
{
    Q_OBJECT

private slots:
    void runsWithoutPlugin_data();
    void runsWithoutPlugin();
    void unusablePlugin_data();
    void unusablePlugin();
    void pluginLifecycle();
    void terminationSignal_data();
    void terminationSignal();
    void realPlugin();
    void bubbleReachesTheAppCentre();
    void pageServer_data();
    void pageServer();
    void configurationFile_data();
    void configurationFile();
    void foreground_data();
    void foreground();
    void growthLibrary_data();
    void growthLibrary();
    void accountOptions_data();
    void accountOptions();
    void helpListsOptions();

private:
    // Shared by all tests of this class, so files made by one row are still there for the next.
    TestEnvironment m_environment{QStringLiteral("tst_kpivrashell")};
};

void TestKpivraShell::runsWithoutPlugin_data()
{
    QTest::addColumn<int>("fileSizeLimit"); // bytes a file the shell writes may hold; 0: no limit

    QTest::newRow("room for the screenshot") << 0;
    // The log fits; the picture (some 12 KB) does not.
    QTest::newRow("full disk") << 4096;
}

void TestKpivraShell::runsWithoutPlugin()
{
    QFETCH(int, fileSizeLimit);
    const QString name = QStringLiteral("noplugin-") + QString::number(fileSizeLimit);
    const QString screenshot = m_environment.tempPath(name + QLatin1String("/noplugin.png"));
    const QString log = m_environment.tempPath(name + QLatin1String(".log"));
    QVERIFY(QDir().mkpath(QFileInfo(screenshot).path()));
    const QByteArray earlier = "an earlier picture";
    writeFile(screenshot, earlier);
    QProcess shell;
    {
        std::optional<FileSizeLimit> full; // the shell inherits it
        if (fileSizeLimit > 0 && !full.emplace(quint64(fileSizeLimit)).active())
            QSKIP("no file size limit on this system");
        QVERIFY(runShell(&shell, {QStringLiteral("--no-plugin"), QStringLiteral("--quit-after"),
                                  QStringLiteral("0.2"), QStringLiteral("--window-size"),
                                  QStringLiteral("640x400"), QStringLiteral("--screenshot"),
                                  screenshot, QStringLiteral("--log"), log}));
    }
    QCOMPARE(shell.exitStatus(), QProcess::NormalExit);
    QVERIFY2(shell.exitCode() == 0, shell.readAllStandardError().constData());
    QCOMPARE(QDir(QFileInfo(screenshot).path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("noplugin.png")});

    const QStringList records = hostLogRecords(log, QStringLiteral("host"));
    if (fileSizeLimit > 0) {
        // The earlier picture stays whole, and the log says why the new one is not there.
        QCOMPARE(fileContent(screenshot), earlier);
        const QString failure = firstRecord(log, QStringLiteral("cannot write screenshot: "));
        QVERIFY2(failure.endsWith(QStringLiteral(": File too large")), qPrintable(records.join('\n')));
        return;
    }
    const QImage image(screenshot, "PNG");
    QCOMPARE(image.size(), QSize(640, 400));
    QCOMPARE(qAlpha(image.pixel(5, 5)), 255); // the window was painted, not an empty canvas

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
    // The messages are beginnings: the path or the loader's reason follows, and the tests compare
    // with contains and startsWith.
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
    // With this option a shell that ignored the bad plug-in would still end, but with exit code 0,
    // which the check below refuses.
    QVERIFY(runShell(&shell, {QStringLiteral("--plugin"), plugin, QStringLiteral("--quit-after"),
                              QStringLiteral("5"), QStringLiteral("--log"), log}));
    QCOMPARE(shell.exitStatus(), QProcess::NormalExit);
    QVERIFY(shell.exitCode() != 0);
    const QString errorOutput = QString::fromLocal8Bit(shell.readAllStandardError());
    QVERIFY2(errorOutput.contains(message), qPrintable(errorOutput));

    const QStringList records = hostLogRecords(log, QStringLiteral("host"));
    // Exactly one record: the shell gives up before it logs anything about starting or shutting
    // down.
    QCOMPARE(records.size(), 1);
    QVERIFY2(records.at(0).startsWith(message), qPrintable(records.at(0)));
}

void TestKpivraShell::pluginLifecycle()
{
    const QString screenshot = m_environment.tempPath(QStringLiteral("fixture.png"));
    const QString log = m_environment.tempPath(QStringLiteral("fixture.log"));
    const QString registry = m_environment.tempPath(QStringLiteral("shell-registry"));
    // A fixed id, so that the fixture's log lines can be written out in full below.
    const QString uuid = QStringLiteral("01234567-89ab-4cde-8f01-23456789abcd");
    QProcess shell;
    QVERIFY(runShell(&shell, {QStringLiteral("--plugin"), fixturePlugin,
                              QStringLiteral("--registry"), registry,
                              QStringLiteral("--ipc-scope"), QStringLiteral("shell-scope"),
                              QStringLiteral("--device-uuid"), uuid,
                              QStringLiteral("--quit-after"), QStringLiteral("0.3"),
                              QStringLiteral("--window-size"), QStringLiteral("500x300"),
                              QStringLiteral("--screenshot"), screenshot,
                              QStringLiteral("--no-pages"), QStringLiteral("--log"), log}));
    QCOMPARE(shell.exitStatus(), QProcess::NormalExit);
    QVERIFY2(shell.exitCode() == 0, shell.readAllStandardError().constData());

    // The plug-in sees the shown window and the options at its start message, and the
    // application object still alive, in the foreground, at its exit query.
    const QString host = QStringLiteral(" registry=") + registry
        + QLatin1String(" scope=shell-scope uuid=") + uuid;
    // The complete list, so a message sent twice or an additional one fails too. The foreground
    // line is the plug-in's last word.
    QCOMPARE(hostLogRecords(log, QStringLiteral("fixture")),
             QStringList({QStringLiteral("message \"start\" app=alive window=visible") + host,
                          QStringLiteral("message \"QxoHost:QueryProcessExit\" app=alive "
                                         "window=visible")
                              + host,
                          QStringLiteral("foreground=yes")}));

    const QStringList records = hostLogRecords(log, QStringLiteral("host"));
    const QStringList expectedOrder{
        QStringLiteral("plug-in loaded from ") + fixturePlugin,
        QStringLiteral("app-centre stand-in listening"),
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
    // The red area runs from (40, 30) to (159, 109), both included, which makes 120 by 80 pixels.
    // The points one step outside those corners must not be red, so a shift or a wrong size by one
    // pixel shows.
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
    // The signal is sent only after the start message was answered, so the shell is known to be
    // running its normal loop with the plug-in active.
    QTRY_VERIFY_WITH_TIMEOUT(hostLogRecords(log, QStringLiteral("host"))
                                     .contains(QStringLiteral("start message answered 99"))
                                 || shell.state() == QProcess::NotRunning,
                             30000);
    QVERIFY2(shell.state() == QProcess::Running, shell.readAllStandardError().constData());
    QCOMPARE(::kill(static_cast<pid_t>(shell.processId()), signalNumber), 0);
    QVERIFY(shell.waitForFinished(30000));
    // A signal that the shell did not handle would end it as a crash; a normal exit with code 0
    // shows an orderly shutdown.
    QCOMPARE(shell.exitStatus(), QProcess::NormalExit);
    QCOMPARE(shell.exitCode(), 0);

    const QStringList records = hostLogRecords(log, QStringLiteral("host"));
    // The number is part of the record, so each row also proves that its own signal was the cause
    // and not the other one.
    QVERIFY(records.contains(QStringLiteral("shutting down: signal ")
                             + QString::number(signalNumber)));
    // A signal has to lead through the same exit query as --quit-after; the plug-in must not be
    // skipped.
    QVERIFY(records.contains(QStringLiteral("plug-in acknowledged exit")));
}

void TestKpivraShell::realPlugin()
{
    // Must come before the start, since the plug-in reads its settings in the shell's process.
    writePluginKey();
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

// A message makes the sample page call showBubble; the shell's app-centre stand-in shows it.
void TestKpivraShell::bubbleReachesTheAppCentre()
{
    QTcpServer probe; // a free port for the shell's page server, named in the plug-in's settings
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const QString port = QString::number(probe.serverPort());
    // Closed again so that the shell can listen on this port. The number is needed early because
    // it goes into the plug-in's settings before the shell starts.
    probe.close();
    writePluginKey({{QStringLiteral("regTipsUrl"),
                     QStringLiteral("http://127.0.0.1:%1/qxo_statics/qxo_wuzzle/index.html").arg(port)}});
    const QString log = m_environment.tempPath(QStringLiteral("bubble.log"));
    QFile::remove(log);
    QProcess shell;
    shell.start(QStringLiteral(KPIVRA_SHELL),
                {QStringLiteral("--plugin"), QStringLiteral(KPIVRA_REAL_PLUGIN), QStringLiteral("--registry"),
                 m_environment.registryRoot(), QStringLiteral("--page-port"), port, QStringLiteral("--log"), log});
    QTRY_VERIFY_WITH_TIMEOUT(!firstRecord(log, QStringLiteral("start message answered")).isEmpty()
                                 || shell.state() == QProcess::NotRunning,
                             30000);
    QVERIFY2(shell.state() == QProcess::Running, shell.readAllStandardError().constData());
    QCOMPARE(firstRecord(log, QStringLiteral("app-centre stand-in")), QStringLiteral("app-centre stand-in listening"));

    QProcess ktovi;
    // The output of the sending program appears in the test's own output, which helps when its
    // exit code is not 0.
    ktovi.setProcessChannelMode(QProcess::ForwardedChannels);
    ktovi.start(QStringLiteral(KPIVRA_KTOVI),
                {QStringLiteral("send"),
                 QStringLiteral(R"({"title":"News","body":"From the app centre","bubble":{"title":"App centre","text":"New templates"}})")});
    QVERIFY(ktovi.waitForFinished(30000));
    QCOMPARE(ktovi.exitCode(), 0);
    // The keys come back sorted, "text" before "title", although the message had them the other
    // way round. Comparing the whole list also rules out a second bubble.
    QTRY_COMPARE_WITH_TIMEOUT(hostLogRecords(log, QStringLiteral("appcenter")),
                              QStringList{QStringLiteral(R"(bubble: {"text":"New templates","title":"App centre"})")},
                              30000);

    sendSignal(shell, SIGTERM);
    QVERIFY(shell.waitForFinished(30000));
    QCOMPARE(shell.exitCode(), 0);
}

void TestKpivraShell::pageServer_data()
{
    QTest::addColumn<QString>("pagesDir"); // empty: the bundled pages
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("portTaken");

    const QString ownPages = m_environment.tempPath(QStringLiteral("pages"));
    // The page is written while the rows are made, so it exists before the row that serves it
    // runs.
    QDir().mkpath(ownPages);
    writeFile(ownPages + QLatin1String("/own.html"), "<p>own page</p>\n");

    QTest::newRow("bundled pages") << QString() << QStringLiteral("/qxo_statics/qxo_wuzzle/index.html") << false;
    QTest::newRow("--pages") << ownPages << QStringLiteral("/own.html") << false;
    // The path stays empty because no page is requested in this row.
    QTest::newRow("port taken") << QString() << QString() << true;
}

void TestKpivraShell::pageServer()
{
    QFETCH(QString, pagesDir);
    QFETCH(QString, path);
    QFETCH(bool, portTaken);

    const QString log = m_environment.tempPath(QStringLiteral("pages.log"));
    QFile::remove(log);
    // Listens in every row, but its port is given to the shell only when the port is to be taken.
    // It has to live until the shell has tried to listen.
    QTcpServer occupant;
    QVERIFY(occupant.listen(QHostAddress::LocalHost));
    QStringList arguments{QStringLiteral("--no-plugin"), QStringLiteral("--log"), log,
                          QStringLiteral("--page-port"),
                          portTaken ? QString::number(occupant.serverPort()) : QStringLiteral("0")};
    if (!pagesDir.isEmpty())
        arguments << QStringLiteral("--pages") << pagesDir;
    QProcess shell;
    shell.start(QStringLiteral(KPIVRA_SHELL), arguments);
    QString record;
    // The assignment inside the condition keeps the record of the try that succeeded, so the
    // checks below see the same text that ended the wait.
    QTRY_VERIFY_WITH_TIMEOUT(!(record = firstRecord(log, QStringLiteral("page server "))).isEmpty()
                                 || shell.state() == QProcess::NotRunning,
                             30000);
    QVERIFY2(shell.state() == QProcess::Running, shell.readAllStandardError().constData());

    if (portTaken) {
        // The shell runs on without pages.
        QVERIFY2(record.startsWith(QStringLiteral("page server not started on port %1: ")
                                       .arg(occupant.serverPort())),
                 qPrintable(record));
    } else {
        // The shell logs the directory with links resolved, so the expected path is resolved in
        // the same way.
        const QString root = QFileInfo(pagesDir.isEmpty() ? QStringLiteral(KPIVRA_PAGES_DIR) : pagesDir)
                                 .canonicalFilePath();
        // The port must not begin with 0: the shell was given port 0 and has to report the one it
        // really got. The first group is the base URL for the request.
        const QRegularExpression pattern(
            QStringLiteral("^page server listening on (http://127\\.0\\.0\\.1:[1-9]\\d*)$"));
        const QRegularExpressionMatch match = pattern.match(record);
        QVERIFY2(match.hasMatch(), qPrintable(record));
        QVERIFY(hostLogRecords(log, QStringLiteral("host")).contains(QStringLiteral("page server: pages from ") + root));

        QNetworkAccessManager client;
        // Declared after the client, so the reply is destroyed first.
        std::unique_ptr<QNetworkReply> reply(client.get(QNetworkRequest(QUrl(match.captured(1) + path))));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(10000));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->header(QNetworkRequest::ContentTypeHeader).toString(),
                 QStringLiteral("text/html; charset=utf-8"));
        // Compared with the file byte for byte, which shows that the right directory is served and
        // that nothing is added or cut.
        QCOMPARE(reply->readAll(), fileContent(root + path));
    }

    sendSignal(shell, SIGTERM);
    QVERIFY(shell.waitForFinished(30000));
    QCOMPARE(shell.exitCode(), 0);
}

void TestKpivraShell::configurationFile_data()
{
    QTest::addColumn<QByteArray>("content"); // null: no such file
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message"); // in the host log, or on standard error

    // %1 stands for the configuration file's path, which is known only in the test.
    QTest::newRow("projects") << QByteArray("{\"projects\": {\"1988\": {\"id\": 1988, \"group\": true}}}") << 0
                              << QStringLiteral("configuration centre loaded from %1");
    QTest::newRow("not JSON") << QByteArray("{\"projects\"") << 1 << QStringLiteral("--cfx %1: not JSON");
    // The text after the colon is the system's reason and is left out of the comparison.
    QTest::newRow("no file") << QByteArray() << 1 << QStringLiteral("--cfx %1: ");
}

void TestKpivraShell::configurationFile()
{
    QFETCH(QByteArray, content);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    const QString file = m_environment.tempPath(QStringLiteral("cfx.json"));
    const QString log = m_environment.tempPath(QStringLiteral("cfx.log"));
    // The first two rows leave this file behind; without the removal the "no file" row would read
    // it.
    QFile::remove(file);
    QFile::remove(log);
    // Null and empty differ here: a null array means that no file is made, while an empty one
    // would make an empty file.
    if (!content.isNull())
        writeFile(file, content);
    QProcess shell;
    QVERIFY(runShell(&shell, {QStringLiteral("--no-plugin"), QStringLiteral("--no-pages"),
                              QStringLiteral("--cfx"), file, QStringLiteral("--quit-after"),
                              QStringLiteral("0"), QStringLiteral("--log"), log}));
    QCOMPARE(shell.exitCode(), exitCode);
    const QString expected = message.arg(file);
    // A good file is announced in the log and a bad one on standard error, so the place to look
    // depends on the expected exit code.
    if (exitCode == 0) {
        QVERIFY(hostLogRecords(log, QStringLiteral("host")).contains(expected));
    } else {
        const QString errorOutput = QString::fromLocal8Bit(shell.readAllStandardError());
        QVERIFY2(errorOutput.contains(expected), qPrintable(errorOutput));
    }
}

void TestKpivraShell::foreground_data()
{
    QTest::addColumn<bool>("background");
    QTest::addColumn<int>("toggles"); // SIGUSR2 sent
    QTest::addColumn<QString>("expected");

    QTest::newRow("shown") << false << 0 << QStringLiteral("foreground=yes");
    QTest::newRow("--background") << true << 0 << QStringLiteral("foreground=no");
    QTest::newRow("SIGUSR2 leaves") << false << 1 << QStringLiteral("foreground=no");
    QTest::newRow("--background, SIGUSR2 comes back") << true << 1 << QStringLiteral("foreground=yes");
    QTest::newRow("SIGUSR2 twice") << false << 2 << QStringLiteral("foreground=yes");
}

void TestKpivraShell::foreground()
{
    QFETCH(bool, background);
    QFETCH(int, toggles);
    QFETCH(QString, expected);

    const QString log = m_environment.tempPath(QStringLiteral("foreground.log"));
    QFile::remove(log);
    QStringList arguments{QStringLiteral("--plugin"), fixturePlugin, QStringLiteral("--no-pages"),
                          QStringLiteral("--log"), log};
    if (background)
        arguments << QStringLiteral("--background");
    QProcess shell;
    shell.start(QStringLiteral(KPIVRA_SHELL), arguments);
    QTRY_VERIFY_WITH_TIMEOUT(!firstRecord(log, QStringLiteral("start message answered")).isEmpty()
                                 || shell.state() == QProcess::NotRunning,
                             30000);
    QVERIFY2(shell.state() == QProcess::Running, shell.readAllStandardError().constData());
    // Signals of one kind that are still pending are merged into one, so each toggle waits for its
    // own record before the next is sent. With two toggles the filter has to find one record and
    // then two.
    for (int i = 1; i <= toggles; ++i) {
        sendSignal(shell, SIGUSR2);
        QTRY_COMPARE_WITH_TIMEOUT(hostLogRecords(log, QStringLiteral("host")).filter(QStringLiteral("SIGUSR2: ")).size(),
                                  i, 30000);
    }
    // Ending the shell triggers the exit query, at which the fixture writes its foreground line.
    sendSignal(shell, SIGTERM);
    QVERIFY(shell.waitForFinished(30000));
    QCOMPARE(shell.exitCode(), 0);

    // The plug-in's view at the exit query.
    const QStringList records = hostLogRecords(log, QStringLiteral("fixture"));
    QVERIFY(!records.isEmpty());
    // The last record is that line, so it shows the state after every toggle and not the one at
    // the start.
    QCOMPARE(records.last(), expected);
}

void TestKpivraShell::growthLibrary_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("sendUsr1");
    QTest::addColumn<QString>("library");
    QTest::addColumn<int>("delayMsecs"); // at least, from the launch report to the library

    const QString library = QStringLiteral(KPIVRA_KTOVI_LIBRARY);
    // 450 leaves 50 milliseconds of play below the 0.5 seconds asked for, since timer and clock
    // need not agree exactly.
    QTest::newRow("--ktovi-after") << QStringList{QStringLiteral("--ktovi-after"), QStringLiteral("0.5")}
                                   << false << library << 450;
    QTest::newRow("--ktovi") << QStringList{QStringLiteral("--ktovi")} << false << library << 0;
    // No option asks for the library here; the signal alone has to start the loading.
    QTest::newRow("SIGUSR1") << QStringList() << true << library << 0;
    // An empty library name marks the row in which loading has to fail.
    QTest::newRow("missing library")
        << QStringList{QStringLiteral("--ktovi"), QStringLiteral("--ktovi-path"),
                       QStringLiteral("/nonexistent/libktovi.so")}
        << false << QString() << 0;
}

void TestKpivraShell::growthLibrary()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, sendUsr1);
    QFETCH(QString, library);
    QFETCH(int, delayMsecs);

    writePluginKey();
    const QString log = m_environment.tempPath(QStringLiteral("growth.log"));
    const QString reports = m_environment.tempPath(QStringLiteral("reports.jsonl"));
    QFile::remove(log);
    QFile::remove(reports);
    // The reports that earlier cases' shells left in the outbox would go out with this one's.
    QVERIFY(QDir(qEnvironmentVariable("KPIVRA_HOST_DATA") + QStringLiteral("/appdata/kpivra/outbox")).removeRecursively());
    QProcess shell;
    shell.start(QStringLiteral(KPIVRA_SHELL),
                arguments
                    + QStringList{QStringLiteral("--plugin"), QStringLiteral(KPIVRA_REAL_PLUGIN),
                                  QStringLiteral("--registry"), m_environment.registryRoot(),
                                  QStringLiteral("--reports"), reports, QStringLiteral("--no-pages"),
                                  QStringLiteral("--log"), log});
    QTRY_VERIFY_WITH_TIMEOUT(!firstRecord(log, QStringLiteral("start message answered")).isEmpty()
                                 || shell.state() == QProcess::NotRunning,
                             30000);
    QVERIFY2(shell.state() == QProcess::Running, shell.readAllStandardError().constData());
    if (sendUsr1)
        sendSignal(shell, SIGUSR1);
    // The last record of the loading, either way.
    const QString announced = QStringLiteral("state change announced to 1 plug-ins");
    const QString notLoaded = QStringLiteral("cannot load the growth service's library ");
    QTRY_VERIFY_WITH_TIMEOUT(!firstRecord(log, library.isEmpty() ? notLoaded : announced).isEmpty(), 30000);
    sendSignal(shell, SIGTERM);
    QVERIFY(shell.waitForFinished(30000));
    QCOMPARE(shell.exitCode(), 0);

    const QList<QJsonObject> sent = jsonLines(reports);
    if (library.isEmpty()) {
        QVERIFY(firstRecord(log, notLoaded + QLatin1String("/nonexistent/libktovi.so: ")).size() > 0);
        QCOMPARE(sent.size(), 0);
        return;
    }
    const QString loaded = QStringLiteral("growth service's library loaded from ") + library;
    QVERIFY(!firstRecord(log, loaded).isEmpty());

    // The launch report, made when the main window was shown and kept until the library came.
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.at(0).value(QStringLiteral("action")).toString(), QStringLiteral("orvelLaunch"));
    const QString reportId = sent.at(0).value(QStringLiteral("reportId")).toString();
    bool isHex = false;
    const qint64 reportedAt = reportId.section(QLatin1Char('z'), 0, 0).toLongLong(&isHex, 16);
    QVERIFY2(isHex, qPrintable(reportId));
    const QDateTime libraryLoaded = recordTime(log, loaded);
    QVERIFY(libraryLoaded.isValid());
    QVERIFY2(libraryLoaded.toMSecsSinceEpoch() - reportedAt >= delayMsecs,
             qPrintable(QStringLiteral("report %1, library %2").arg(reportedAt).arg(libraryLoaded.toMSecsSinceEpoch())));
}

void TestKpivraShell::accountOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message"); // the host log's "suite: " record (empty: none), or on standard error

    // Without any account option the shell writes no "suite: " record, and the empty message
    // stands for that.
    QTest::newRow("defaults") << QStringList() << 0 << QString();
    // One option is enough to get the full record; the values not asked for appear with their
    // defaults.
    QTest::newRow("version")
        << QStringList{QStringLiteral("--host-version"), QStringLiteral("7.2.0.9")} << 0
        << QStringLiteral("suite: version 7.2.0.9, signed in no, cloud service no, force login no");
    QTest::newRow("signed in")
        << QStringList{QStringLiteral("--signed-in")} << 0
        << QStringLiteral("suite: version 6.0.1.1015, signed in yes, cloud service yes, force login no");
    // Forcing the login switches the cloud service on, as being signed in does, but leaves "signed
    // in" at no. The login bar's delay is accepted and does not appear in the record.
    QTest::newRow("force login")
        << QStringList{QStringLiteral("--force-login"), QStringLiteral("--login-bar-close-after"),
                       QStringLiteral("200")}
        << 0 << QStringLiteral("suite: version 6.0.1.1015, signed in no, cloud service yes, force login yes");
    // Wrong option values end with 2, unlike the unreadable configuration file in
    // configurationFile_data, which ends with 1.
    QTest::newRow("bad delay")
        << QStringList{QStringLiteral("--login-bar-close-after"), QStringLiteral("soon")} << 2
        << QStringLiteral("--login-bar-close-after: not a number of milliseconds: soon");
    // The equals sign with nothing after it passes an empty value, which is not the same as
    // leaving the option out.
    QTest::newRow("empty version") << QStringList{QStringLiteral("--host-version=")} << 2
                                   << QStringLiteral("--host-version: empty");
}

void TestKpivraShell::accountOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    const QString log = m_environment.tempPath(QStringLiteral("account.log"));
    QFile::remove(log);
    QProcess shell;
    // The row's options come first and the common ones follow, so each row runs without plug-in
    // and pages and quits at once.
    QVERIFY(runShell(&shell, arguments + QStringList{QStringLiteral("--no-plugin"), QStringLiteral("--no-pages"),
                                                     QStringLiteral("--quit-after"), QStringLiteral("0"),
                                                     QStringLiteral("--log"), log}));
    QCOMPARE(shell.exitCode(), exitCode);
    if (exitCode == 0) {
        // Shows that the log was written up to the shutdown. Otherwise a log that does not exist
        // would look like the expected empty "suite: " record of the defaults row.
        QVERIFY(!firstRecord(log, QStringLiteral("shutting down: ")).isEmpty());
        QCOMPARE(firstRecord(log, QStringLiteral("suite: ")), message);
    } else {
        const QString errorOutput = QString::fromLocal8Bit(shell.readAllStandardError());
        QVERIFY2(errorOutput.contains(message), qPrintable(errorOutput));
    }
}

void TestKpivraShell::helpListsOptions()
{
    QProcess shell;
    // No --quit-after is given: the help option has to end the program by itself.
    QVERIFY(runShell(&shell, {QStringLiteral("--help")}));
    QCOMPARE(shell.exitCode(), 0);
    const QString help = QString::fromLocal8Bit(shell.readAllStandardOutput());
    // The placeholders are compared too, so an option that lost its value would be noticed. The
    // option is also the failure text, which tells the entries of the loop apart.
    for (const char *option : {"--signed-in", "--force-login", "--host-version <text>",
                               "--login-bar-close-after <ms>", "--cfx <file>"})
        QVERIFY2(help.contains(QLatin1String(option)), option);
}

KPIVRA_SHELL_TEST_MAIN(TestKpivraShell)
#include "tst_kpivrashell.moc"
