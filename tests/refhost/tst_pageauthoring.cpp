#include "outputfiles.h"
#include "platform/registry.h"
#include "shelltestmain.h"
#include "testenvironment.h"

#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QtTest>

#include <csignal>

namespace {

// A page that writes every event it hears to its console, calls the method a message names
// (with the message's arguments) and writes the reply, and shows its dialog once ready.
const char eventPage[] = "<!DOCTYPE html>\n<html><head><script src=\"listen.js\"></script></head><body></body></html>\n";
const char eventScript[] = R"JS((function () {
  var events = ['msgarrive', 'tabchange', 'mainwindowhide', 'windowstatechange', 'geometrychange',
                'switchstatechange', 'cfxconfigurationchange', 'notifygeneralrecommendactionmsg',
                'notifymouseleave', 'loginbarclosereason', 'modalstatechange',
                'skarnapihandleronsetroamingmode', 'skarnapihandlerongetroamingmode'];
  events.forEach(function (name) {
    kpivra.on('event.kpivra.' + name, function (payload) {
      console.log('event event.kpivra.' + name + ' ' + JSON.stringify(payload));
      if (name === 'msgarrive' && payload.result.call)
        kpivra.call(payload.result.call, payload.result.args).then(function (reply) {
          console.log('reply ' + payload.result.call + ' ' + JSON.stringify(reply) + ' ' + viewport());
        });
    });
  });
  function viewport() { return window.innerWidth + 'x' + window.innerHeight; }
  window.addEventListener('resize', function () { console.log('resize ' + viewport()); });
  kpivra.call('kpivra.util.listenModalEvent');
  kpivra.call('addWatchCfxModule', { moduleId: 7 });
  kpivra.call('aboutToReady').then(function () {
    console.error('ready');
    kpivra.call('setSize', { width: 200, height: 80 });
    kpivra.call('setDialogVisible', { visible: true });
    setTimeout(function () { notDefinedAnywhere(); }, 0);
  });
})();
)JS";

// The line of the event script on which `code` stands.
int lineOf(const char *code)
{
    const QByteArray script(eventScript);
    return int(script.left(script.indexOf(code)).count('\n')) + 1;
}

bool isPng(const QString &path)
{
    return QImage(path, "PNG").width() > 0;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// The plug-in writes its own records only with logging on.
void writePluginKey()
{
    const std::unique_ptr<QSettings> key = platform::openRegistryKey(
        QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Corvanta\\Office\\6.0\\plugins\\kpivra"));
    QVERIFY(key);
    key->setValue(QStringLiteral("magic"), QStringLiteral(KPIVRA_ACCESS_CODE_TEXT));
    key->setValue(QStringLiteral("needLog"), true);
    key->sync();
    QCOMPARE(key->status(), QSettings::NoError);
}

// The page's console lines in the host log, without the source and line.
QStringList consoleTexts(const QString &log)
{
    QStringList texts;
    const QRegularExpression pattern(QStringLiteral("^page console: http://127\\.0\\.0\\.1:\\d+/\\S+:\\d+: (.*)$"));
    const QStringList records = hostLogRecords(log, QStringLiteral("host"));
    for (const QString &record : records) {
        const QRegularExpressionMatch match = pattern.match(record);
        if (match.hasMatch())
            texts << match.captured(1);
    }
    return texts;
}

// Runs kpivra-hostctl; its exit status, and its standard error in *errorOutput.
int hostctl(const QStringList &arguments, QString *errorOutput = nullptr)
{
    QProcess tool;
    tool.start(QStringLiteral(KPIVRA_HOSTCTL), arguments);
    if (!tool.waitForFinished(30000))
        return -1;
    if (errorOutput)
        *errorOutput = QString::fromLocal8Bit(tool.readAllStandardError());
    return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
}

// Runs the command again while the shell refuses it (some wait for the page, such as a
// command for its sign-in bar) and for at most 30 seconds; the last exit status. A command the
// shell took is never run twice.
int hostctlUntilTaken(const QStringList &arguments)
{
    QDeadlineTimer deadline(30000);
    int status = hostctl(arguments);
    while (status == 1 && !deadline.hasExpired()) {
        QTest::qWait(50);
        status = hostctl(arguments);
    }
    return status;
}

} // namespace

class TestPageAuthoring : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void consoleMessages_data();
    void consoleMessages();
    void screenshots();
    void everyEvent_data();
    void everyEvent();
    void liveMessagesNewestFirst();
    void controlUnits_data();
    void controlUnits();
    void viewportFollowsSize_data();
    void viewportFollowsSize();
    void controlRefusals_data();
    void controlRefusals();
    void watchSignsAgainAndReopens_data();
    void watchSignsAgainAndReopens();
    void previewOfSignedPage_data();
    void previewOfSignedPage();
    void refusalsOnStandardError_data();
    void refusalsOnStandardError();
    void previewRefusals_data();
    void previewRefusals();

private:
    QString sourceDir() const { return m_environment.tempPath(QStringLiteral("source")); }
    QString control() const { return m_environment.tempPath(QStringLiteral("control")); }
    // All that m_shell wrote to standard error so far.
    QString errorOutput()
    {
        m_errorOutput += QString::fromLocal8Bit(m_shell.readAllStandardError());
        return m_errorOutput;
    }
    QStringList controlArguments(const QStringList &command) const
    {
        return QStringList{QStringLiteral("--control"), control()} + command;
    }

    TestEnvironment m_environment{QStringLiteral("tst_pageauthoring")};
    QProcess m_shell; // the preview of the event page, for the whole run
    QString m_log;
    QString m_screenshots;
    QString m_errorOutput; // of m_shell, as read so far
};

void TestPageAuthoring::initTestCase()
{
    writePluginKey();
    QVERIFY(QDir().mkpath(sourceDir()));
    writeFile(sourceDir() + QLatin1String("/index.html"), eventPage);
    writeFile(sourceDir() + QLatin1String("/listen.js"), eventScript);
    // What the shell writes lies in the watched directory, as an author may keep it: none of
    // it may count as a change of the page.
    m_log = sourceDir() + QLatin1String("/preview.log");
    m_screenshots = sourceDir() + QLatin1String("/shots");

    // Not signed in, but with a cloud service: the sign-in bar may show, and signing in
    // through it lets the roaming calls go out.
    // With logging on, the plug-in keeps debug copies of verified pages in its working directory.
    m_shell.setWorkingDirectory(sourceDir());
    m_shell.start(QStringLiteral(KPIVRA_SHELL),
                  {QStringLiteral("--preview"), QStringLiteral("index.html"), QStringLiteral("--watch"), sourceDir(),
                   QStringLiteral("--control"), control(), QStringLiteral("--force-login"),
                   QStringLiteral("--screenshot-dir"), m_screenshots, QStringLiteral("--log"), m_log});
    QTRY_VERIFY_WITH_TIMEOUT(consoleTexts(m_log).contains(QStringLiteral("ready"))
                                 || m_shell.state() == QProcess::NotRunning,
                             60000);
    if (m_shell.state() != QProcess::Running)
        QFAIL(m_shell.readAllStandardError().constData());
    // In a preview the console goes to standard error too (which may come after the log).
    const QRegularExpression ready(QStringLiteral("kpivra-shell: page console: http://127\\.0\\.0\\.1:\\d+/listen\\.js:%1: ready\n")
                                       .arg(lineOf("console.error('ready')")));
    QTRY_VERIFY_WITH_TIMEOUT(errorOutput().contains(ready), 30000);
}

void TestPageAuthoring::cleanupTestCase()
{
    if (m_shell.state() != QProcess::Running)
        return;
    QCOMPARE(hostctl(controlArguments({QStringLiteral("quit")})), 0);
    QVERIFY(m_shell.waitForFinished(30000));
    QCOMPARE(m_shell.exitCode(), 0);
}

void TestPageAuthoring::consoleMessages_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("line"); // in listen.js

    QTest::newRow("console.log") << QStringLiteral("event event.kpivra.msgarrive {\"callstatus\":\"ok\",\"result\":{}}") << lineOf("console.log('event");
    QTest::newRow("console.error") << QStringLiteral("ready") << lineOf("console.error('ready')");
    QTest::newRow("uncaught error") << QStringLiteral("ReferenceError: Can't find variable: notDefinedAnywhere") << lineOf("notDefinedAnywhere()");
}

void TestPageAuthoring::consoleMessages()
{
    QFETCH(QString, text);
    QFETCH(int, line);

    QTRY_VERIFY_WITH_TIMEOUT(consoleTexts(m_log).contains(text), 30000);
    const QRegularExpression record(
        QStringLiteral("^page console: http://127\\.0\\.0\\.1:\\d+/listen\\.js:%1: %2$")
            .arg(line)
            .arg(QRegularExpression::escape(text)));
    QVERIFY(!hostLogRecords(m_log, QStringLiteral("host")).filter(record).isEmpty());
    // The plug-in writes them to its log too, since the key turns logging on.
    const QRegularExpression pluginRecord(
        QStringLiteral("^KPivraWebDialog::onConsoleMessage http://127\\.0\\.0\\.1:\\d+/listen\\.js:%1 %2 $")
            .arg(line)
            .arg(QRegularExpression::escape(text)));
    QVERIFY(!hostLogRecords(m_log, QStringLiteral("kpivra")).filter(pluginRecord).isEmpty());
}

void TestPageAuthoring::screenshots()
{
    // One picture when the page has loaded, one when the pop-up showed.
    const QDir dir(m_screenshots);
    QTRY_VERIFY_WITH_TIMEOUT(!dir.entryList({QStringLiteral("popup-*-shown.png")}).isEmpty(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!dir.entryList({QStringLiteral("popup-*-loaded.png")}).isEmpty(), 30000);
    const QStringList pictures = dir.entryList({QStringLiteral("popup-*.png")});
    for (const QString &picture : pictures) {
        QVERIFY2(isPng(dir.filePath(picture)), qPrintable(picture));
        QTRY_VERIFY(hostLogRecords(m_log, QStringLiteral("host")).contains(QStringLiteral("screenshot written to ") + dir.filePath(picture)));
    }
}

void TestPageAuthoring::everyEvent_data()
{
    QTest::addColumn<QList<QStringList>>("commands"); // each retried until the shell takes it
    QTest::addColumn<QString>("heard"); // the page's console line

    const QString cfxFile = m_environment.tempPath(QStringLiteral("cfx.json"));
    writeFile(cfxFile, R"({"projects": {"42": {"id": 42, "group": true, "children": [{"id": 7, "data": {"v": 1}}]}}})");
    const auto call = [](const char *method, const char *args = "{}") {
        return QStringList{QStringLiteral("message"),
                           QStringLiteral("{\"call\": \"%1\", \"args\": %2}").arg(QLatin1String(method), QLatin1String(args))};
    };

    QTest::newRow("msgarrive") << QList<QStringList>{{"message", "{\"n\": 1}"}}
                               << "event event.kpivra.msgarrive {\"callstatus\":\"ok\",\"result\":{\"n\":1}}";
    QTest::newRow("tabchange") << QList<QStringList>{{"tab", "0"}}
                               << "event event.kpivra.tabchange {\"callstatus\":\"ok\",\"newTabName\":\"startpage\",\"oldTabName\":\"writer\"}";
    QTest::newRow("tabchange, next") << QList<QStringList>{{"tab", "next"}}
                                     << "event event.kpivra.tabchange {\"callstatus\":\"ok\",\"newTabName\":\"sheet\",\"oldTabName\":\"startpage\"}";
    QTest::newRow("mainwindowhide") << QList<QStringList>{{"hide-main"}, {"show-main"}}
                                    << "event event.kpivra.mainwindowhide {\"callstatus\":\"ok\"}";
    QTest::newRow("mainwindowhide, minimised") << QList<QStringList>{{"window-state", "1"}, {"window-state", "0"}}
                                               << "event event.kpivra.mainwindowhide {\"callstatus\":\"ok\"}";
    QTest::newRow("windowstatechange") << QList<QStringList>{{"window-state", "2"}, {"window-state", "0"}}
                                       << "event event.kpivra.windowstatechange {\"callstatus\":\"ok\",\"newState\":0,\"oldState\":2}";
    QTest::newRow("geometrychange, moved") << QList<QStringList>{{"move", "30", "40"}}
                                           << "event event.kpivra.geometrychange {\"callstatus\":\"ok\",\"event\":13}";
    QTest::newRow("geometrychange, resized") << QList<QStringList>{{"resize", "900", "600"}}
                                             << "event event.kpivra.geometrychange {\"callstatus\":\"ok\",\"event\":14}";
    QTest::newRow("switchstatechange") << QList<QStringList>{{"switch", "feature.x", "on"}}
                                       << "event event.kpivra.switchstatechange {\"callstatus\":\"ok\"}";
    QTest::newRow("cfxconfigurationchange") << QList<QStringList>{{"cfx", cfxFile}}
                                            << "event event.kpivra.cfxconfigurationchange {\"callstatus\":\"ok\",\"moduleId\":7,\"projectId\":42}";
    QTest::newRow("notifygeneralrecommendactionmsg") << QList<QStringList>{{"recommend", "try the new chart"}}
                                                     << "event event.kpivra.notifygeneralrecommendactionmsg {\"acitonMsg\":\"try the new chart\",\"callstatus\":\"ok\"}";
    QTest::newRow("notifymouseleave") << QList<QStringList>{{"mouse-leave"}}
                                      << "event event.kpivra.notifymouseleave {\"callstatus\":\"ok\",\"mouseleave\":true}";
    QTest::newRow("modalstatechange, modal") << QList<QStringList>{{"modal", "open"}}
                                             << "event event.kpivra.modalstatechange {\"newState\":\"modal\"}";
    QTest::newRow("modalstatechange, modeless") << QList<QStringList>{{"modal", "close"}}
                                                << "event event.kpivra.modalstatechange {\"newState\":\"modaless\"}";
    // The page asks for the bar; the command is taken once the bar shows. Signing in there
    // signs the cloud service in, which the next row's call needs.
    QTest::newRow("loginbarclosereason") << QList<QStringList>{call("showGuideLoginPromptBar", R"({"context": "{\"text\": \"Sign in\"}"})"),
                                                               {"login-bar", "sign-in"}}
                                         << "event event.kpivra.loginbarclosereason {\"action\":\"login\",\"reason\":\"success\"}";
    QTest::newRow("skarnapihandleronsetroamingmode") << QList<QStringList>{call("skarnjsapi.setSynchronizeWorkSpace", R"({"turnOn": false})")}
                                                     << "event event.kpivra.skarnapihandleronsetroamingmode {\"errormsg\":\"CloudService asyncCall faild\",\"result\":\"error\",\"taskId\":\"1\"}";
    QTest::newRow("skarnapihandlerongetroamingmode") << QList<QStringList>{call("skarnjsapi.getSynchronizeWorkSpace")}
                                                     << "event event.kpivra.skarnapihandlerongetroamingmode {\"errormsg\":\"CloudService asyncCall faild\",\"result\":\"error\",\"taskId\":\"2\"}";
}

void TestPageAuthoring::everyEvent()
{
    QFETCH(QList<QStringList>, commands);
    QFETCH(QString, heard);

    // Heard once more than before: some events come of several rows.
    const int before = int(consoleTexts(m_log).count(heard));
    for (const QStringList &command : commands)
        QCOMPARE(hostctlUntilTaken(controlArguments(command)), 0);
    QTRY_VERIFY_WITH_TIMEOUT(consoleTexts(m_log).count(heard) > before, 30000);
}

// Messages that one intake takes reach a listening page newest first (those held until the
// page was ready come oldest first, as the intake's test shows).
void TestPageAuthoring::liveMessagesNewestFirst()
{
    QCOMPARE(hostctl(controlArguments({QStringLiteral("message"), QStringLiteral("{\"order\": 1}"),
                                       QStringLiteral("{\"order\": 2}")})),
             0);
    const QString first = QStringLiteral("event event.kpivra.msgarrive {\"callstatus\":\"ok\",\"result\":{\"order\":1}}");
    const QString second = QStringLiteral("event event.kpivra.msgarrive {\"callstatus\":\"ok\",\"result\":{\"order\":2}}");
    QTRY_VERIFY_WITH_TIMEOUT(consoleTexts(m_log).contains(first), 30000);
    const QStringList texts = consoleTexts(m_log);
    QVERIFY(texts.contains(second));
    QVERIFY(texts.indexOf(second) < texts.indexOf(first));
}

void TestPageAuthoring::controlUnits_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QStringList>("keys"); // of getMainWindowGeometry, for the command's numbers
    QTest::addColumn<int>("frame"); // at most this many device pixels between the command's and the page's

    // move places the window's frame, the page reads the place of what is inside it.
    QTest::newRow("move") << QStringList{"move", "300", "200"} << QStringList{"x", "y"} << 8;
    QTest::newRow("resize") << QStringList{"resize", "900", "600"} << QStringList{"width", "height"} << 0;
}

// kpivra-hostctl's numbers are device pixels: the page reads them back divided by the scale
// factor, without the fraction.
void TestPageAuthoring::controlUnits()
{
    QFETCH(QStringList, command);
    QFETCH(QStringList, keys);
    QFETCH(int, frame);

    QCOMPARE(hostctl(controlArguments(command)), 0);
    const auto replies = [this] { return consoleTexts(m_log).filter(QStringLiteral("reply getMainWindowGeometry ")); };
    const int before = int(replies().size());
    QCOMPARE(hostctl(controlArguments({QStringLiteral("message"), QStringLiteral("{\"call\": \"getMainWindowGeometry\"}")})), 0);
    QTRY_VERIFY_WITH_TIMEOUT(replies().size() > before, 30000);
    const QString reply = replies().last().section(QLatin1Char(' '), 2, 2);
    const QJsonObject geometry = QJsonDocument::fromJson(reply.toUtf8()).object();
    const double scale = geometry.value(QStringLiteral("dpi")).toDouble();
    QVERIFY2(scale > 0, qPrintable(reply));
    for (int i = 0; i < keys.size(); ++i) {
        const int device = command.at(i + 1).toInt();
        const int page = geometry.value(keys.at(i)).toInt();
        QVERIFY2(page >= int(device / scale) && page <= int((device + frame) / scale), qPrintable(reply));
    }
}

void TestPageAuthoring::viewportFollowsSize_data()
{
    QTest::addColumn<QString>("visibility"); // the method called first
    QTest::addColumn<QSize>("size"); // page pixels

    QTest::newRow("hidden") << QStringLiteral("hideDialog") << QSize(240, 90);
    QTest::newRow("shown") << QStringLiteral("showDialog") << QSize(260, 100);
}

void TestPageAuthoring::viewportFollowsSize()
{
    QFETCH(QString, visibility);
    QFETCH(QSize, size);

    QCOMPARE(hostctl(controlArguments({QStringLiteral("message"), QStringLiteral("{\"call\": \"%1\"}").arg(visibility)})), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!consoleTexts(m_log).filter(QStringLiteral("reply ") + visibility).isEmpty(), 30000);
    const auto replies = [this] { return consoleTexts(m_log).filter(QStringLiteral("reply setSize")); };
    const int repliesBefore = int(replies().size());
    QCOMPARE(hostctl(controlArguments({QStringLiteral("message"),
                                       QStringLiteral("{\"call\": \"setSize\", \"args\": {\"width\": %1, \"height\": %2}}")
                                           .arg(size.width())
                                           .arg(size.height())})),
             0);
    QTRY_COMPARE_WITH_TIMEOUT(replies().size(), repliesBefore + 1, 30000);
    // The dialog's size in device pixels, as the plug-in scaled it.
    const QRegularExpression record(QStringLiteral("^KPivraJsApi::setSize w: (\\d+) h: (\\d+) $"));
    const QStringList records = hostLogRecords(m_log).filter(record);
    QVERIFY(!records.isEmpty());
    const QRegularExpressionMatch scaled = record.match(records.last());
    const QString viewport = scaled.captured(1) + QLatin1Char('x') + scaled.captured(2);

    // The page sees it at once and hears of it, hidden or shown.
    QCOMPARE(replies().last(), QStringLiteral("reply setSize {} ") + viewport);
    QTRY_COMPARE_WITH_TIMEOUT(consoleTexts(m_log).filter(QStringLiteral("resize ")).last(), QStringLiteral("resize ") + viewport, 30000);
}

void TestPageAuthoring::controlRefusals_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    const QString noSocket = m_environment.tempPath(QStringLiteral("nobody"));
    QTest::newRow("unknown command") << controlArguments({"dance"}) << 1 << "unknown command: dance";
    QTest::newRow("not a number") << controlArguments({"window-state", "big"}) << 1 << "wrong arguments for window-state";
    QTest::newRow("no such tab") << controlArguments({"tab", "9"}) << 1 << "no tab 9 (there are 3)";
    QTest::newRow("no bar shown") << controlArguments({"login-bar", "close"}) << 1 << "no sign-in prompt bar is shown";
    QTest::newRow("no modal window") << controlArguments({"modal", "close"}) << 1 << "no modal window is open";
    QTest::newRow("unreadable cfx") << controlArguments({"cfx", noSocket}) << 1 << noSocket + ": ";
    QTest::newRow("no command") << controlArguments({}) << 2 << "no command";
    QTest::newRow("no socket named") << QStringList{"tab", "next"} << 2 << "no control socket";
    QTest::newRow("nobody listening") << QStringList{"--control", noSocket, "tab", "next"} << 3 << noSocket + ": ";
}

void TestPageAuthoring::controlRefusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    QString errorOutput;
    QCOMPARE(hostctl(arguments, &errorOutput), exitCode);
    QVERIFY2(errorOutput.startsWith(QStringLiteral("kpivra-hostctl: ") + message), qPrintable(errorOutput));
}

void TestPageAuthoring::watchSignsAgainAndReopens_data()
{
    QTest::addColumn<QString>("notThePages"); // written first, and not to be taken for the page's
    QTest::addColumn<QString>("file"); // then written (appended to) in the watched directory
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("change"); // as the shell names it

    // The page is signed again with each change: it pins what it loads.
    QTest::newRow("script") << QString() << "listen.js" << QByteArray("console.log('edited');\n")
                            << "signed again: listen.js, index.html";
    QTest::newRow("style sheet, after notes") << "notes.txt" << "card.css" << QByteArray("body { margin: 0; }\n")
                                              << "signed again: index.html; copied: card.css";
    QTest::newRow("image, after an editor's backup and swap file")
        << "listen.js~,.listen.js.swp" << "logo.png" << QByteArray("\x89PNG\r\n")
        << "signed again: index.html; copied: logo.png";
    QTest::newRow("bmp image, after data in csv") << "table.csv" << "pic.bmp" << QByteArray("BM")
                                                  << "signed again: index.html; copied: pic.bmp";
    QTest::newRow("media") << QString() << "clip.webm" << QByteArray("\x1a\x45\xdf\xa3")
                           << "signed again: index.html; copied: clip.webm";
}

void TestPageAuthoring::watchSignsAgainAndReopens()
{
    QFETCH(QString, notThePages);
    QFETCH(QString, file);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, change);

    const QString reopening = QStringLiteral("; reopening the pop-up");
    const auto reopenings = [this, &reopening] {
        return hostLogRecords(m_log, QStringLiteral("host")).filter(reopening);
    };
    // Until now the shell wrote its log, pictures and the plug-in's debug copies of pages into
    // the watched directory, and reopened nothing for them.
    const int before = int(reopenings().size());
    if (QTest::currentDataTag() == QLatin1String("script")) {
        QTRY_VERIFY(!QDir(m_screenshots).isEmpty());
        QCOMPARE(before, 0);
    }
    for (const QString &other : notThePages.split(QLatin1Char(','), Qt::SkipEmptyParts))
        writeFile(sourceDir() + QLatin1Char('/') + other, "not the page's\n");
    QFile target(sourceDir() + QLatin1Char('/') + file);
    QVERIFY(target.open(QIODevice::Append));
    QCOMPARE(target.write(bytes), qint64(bytes.size()));
    target.close();

    QTRY_VERIFY_WITH_TIMEOUT(reopenings().size() > before, 30000);
    QCOMPARE(reopenings().mid(before), QStringList{QStringLiteral("--watch: ") + change + reopening});
    QTRY_VERIFY(errorOutput().contains(QStringLiteral("kpivra-shell: --watch: ") + change + reopening));
    // The new pop-up gets the preview's message again, once, and is ready again.
    QTRY_COMPARE_WITH_TIMEOUT(consoleTexts(m_log).count(QStringLiteral("ready")), before + 2, 30000);
    QTRY_COMPARE(hostLogRecords(m_log, QStringLiteral("host")).filter(QStringLiteral("messages sent: ")).size(), before + 2);
    if (file == QLatin1String("listen.js"))
        QVERIFY(consoleTexts(m_log).contains(QStringLiteral("edited")));
    QVERIFY(errorOutput().contains(QStringLiteral("kpivra-shell: WARNING: --watch: signing the files below ")));
}

void TestPageAuthoring::previewOfSignedPage_data()
{
    QTest::addColumn<bool>("asUrl");

    QTest::newRow("file") << false;
    QTest::newRow("http URL") << true;
}

void TestPageAuthoring::previewOfSignedPage()
{
    QFETCH(bool, asUrl);

    const QString page = QStringLiteral(KPIVRA_PAGES_DIR "/qxo_statics/qxo_wuzzle/index.html");
    const QString messages = m_environment.tempPath(QStringLiteral("messages.json"));
    // The sample page remembers the messages it showed: each row sends one of its own.
    writeFile(messages, QByteArray(R"([{"id": ")") + QTest::currentDataTag()
                            + R"(", "title": "Hello", "body": "from the preview"}])");
    const QString log = m_environment.tempPath(QStringLiteral("sample.log"));
    QFile::remove(log);
    // Named objects of its own: the event page's shell must not take these messages.
    QStringList arguments{QStringLiteral("--ipc-scope"), m_environment.ipcScope() + QLatin1String("-sample"),
                          QStringLiteral("--messages"), messages, QStringLiteral("--log"), log,
                          QStringLiteral("--data"), m_environment.tempPath(QStringLiteral("sampledata"))};
    QString url;
    if (asUrl) {
        QTcpServer probe; // a port that is free now
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        url = QStringLiteral("http://127.0.0.1:%1/qxo_statics/qxo_wuzzle/index.html").arg(port);
        arguments << QStringLiteral("--preview") << url << QStringLiteral("--page-port") << QString::number(port);
    } else {
        arguments << QStringLiteral("--preview") << page;
    }
    QProcess shell;
    shell.setWorkingDirectory(m_environment.tempPath(QString()));
    shell.start(QStringLiteral(KPIVRA_SHELL), arguments);
    // The sample page shows its card for the message.
    QTRY_VERIFY_WITH_TIMEOUT(hostLogRecords(log).contains(QStringLiteral("KPivraJsApi::setDialogVisible true "))
                                 || shell.state() == QProcess::NotRunning,
                             60000);
    QVERIFY2(shell.state() == QProcess::Running, shell.readAllStandardError().constData());
    const QStringList records = hostLogRecords(log, QStringLiteral("host"));
    const QStringList previews = records.filter(QRegularExpression(QStringLiteral("^preview: http")));
    QCOMPARE(previews.size(), 1);
    if (asUrl)
        QCOMPARE(previews.first(), QStringLiteral("preview: ") + url);
    else
        QVERIFY2(previews.first().endsWith(QLatin1String("/qxo_statics/qxo_wuzzle/index.html")), qPrintable(previews.first()));
    QVERIFY(records.contains(QStringLiteral("messages sent: 1")));

    ::kill(static_cast<pid_t>(shell.processId()), SIGTERM);
    QVERIFY(shell.waitForFinished(30000));
    QCOMPARE(shell.exitCode(), 0);
}

void TestPageAuthoring::refusalsOnStandardError_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QByteArray>("script"); // beside the page, signed with it by --watch; or none
    QTest::addColumn<QString>("module"); // of the host log's record, which goes to standard error too
    QTest::addColumn<QString>("record"); // a pattern of its text

    // Not signed: the plug-in refuses it.
    QTest::newRow("unsigned page") << QByteArray("<!DOCTYPE html>\n<p>not signed</p>\n") << QByteArray() << "kpivra"
                                   << "rejected http://127\\.0\\.0\\.1:\\d+/page\\.html: \\S";
    // Signed, but it made a sub-frame: its calls go nowhere.
    QTest::newRow("call after a sub-frame")
        << QByteArray("<!DOCTYPE html>\n<body><script src=\"framing.js\"></script></body>\n")
        << QByteArray("document.body.appendChild(document.createElement('iframe'));\n"
                      "kpivra.call('writeLog', { info: 'after the frame' });\n")
        << "hostruntime" << "page call writeLog refused: \\S";
    // The shell's own warning, from the first signing of the watched files.
    QTest::newRow("page naming a file the site lacks")
        << QByteArray("<!DOCTYPE html>\n<body><img src=\"missing.png\"><script src=\"framing.js\"></script></body>\n")
        << QByteArray("document.title = 'watched';\n") << "host"
        << "--watch: page\\.html not signed again: page\\.html names missing\\.png, which the site does not hold";
}

// What the plug-in or the host refuses of a previewed page is said on standard error too.
void TestPageAuthoring::refusalsOnStandardError()
{
    QFETCH(QByteArray, page);
    QFETCH(QByteArray, script);
    QFETCH(QString, module);
    QFETCH(QString, record);

    const QString dir = m_environment.tempPath(QStringLiteral("refused/") + QLatin1String(QTest::currentDataTag()));
    QVERIFY(QDir().mkpath(dir));
    writeFile(dir + QLatin1String("/page.html"), page);
    QStringList arguments{QStringLiteral("--preview"), dir + QLatin1String("/page.html")};
    if (!script.isEmpty()) {
        writeFile(dir + QLatin1String("/framing.js"), script);
        arguments << QStringLiteral("--watch") << dir;
    }
    const QString log = dir + QLatin1String(".log");
    QProcess shell;
    shell.setWorkingDirectory(m_environment.tempPath(QString()));
    shell.start(QStringLiteral(KPIVRA_SHELL), arguments + QStringList{QStringLiteral("--log"), log, QStringLiteral("--ipc-scope"),
                                                                      m_environment.ipcScope() + QLatin1String("-refused")});
    QString errorOutput;
    // The shell warns in its own words; the plug-in's and the host's records go out as logged.
    const QRegularExpression refusal(module == QLatin1String("host")
                                         ? QStringLiteral("kpivra-shell: WARNING: ") + record
                                         : QStringLiteral("\\[%1\\] %2").arg(module, record));
    QTRY_VERIFY_WITH_TIMEOUT((errorOutput += QString::fromLocal8Bit(shell.readAllStandardError())).contains(refusal)
                                 || shell.state() == QProcess::NotRunning,
                             60000);
    QVERIFY2(shell.state() == QProcess::Running, qPrintable(errorOutput));
    QVERIFY(!hostLogRecords(log, module).filter(QRegularExpression(QLatin1Char('^') + record)).isEmpty());

    ::kill(static_cast<pid_t>(shell.processId()), SIGTERM);
    QVERIFY(shell.waitForFinished(30000));
    QCOMPARE(shell.exitCode(), 0);
}

void TestPageAuthoring::previewRefusals_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    const QString outside = m_environment.tempPath(QStringLiteral("outside.html"));
    writeFile(outside, "<p>outside</p>\n");
    const QString notArray = m_environment.tempPath(QStringLiteral("object.json"));
    writeFile(notArray, "{\"title\": \"not in an array\"}");
    const QString missing = m_environment.tempPath(QStringLiteral("missing.html"));

    QTest::newRow("no such page") << QStringList{"--preview", missing} << 1 << "--preview: no such page file: " + missing;
    QTest::newRow("page outside the watched directory")
        << QStringList{"--preview", outside, "--watch", sourceDir()} << 1
        << "--preview: the page is not below the --watch directory: " + outside;
    QTest::newRow("--watch without a page") << QStringList{"--watch", sourceDir()} << 2 << "--watch needs --preview";
    QTest::newRow("--preview in the background")
        << QStringList{"--preview", outside, "--background"} << 2 << "--preview and --background exclude each other";
    QTest::newRow("messages not an array") << QStringList{"--preview", outside, "--messages", notArray} << 1
                                           << "--messages " + notArray + ": not a JSON array of messages";
}

void TestPageAuthoring::previewRefusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    QProcess shell;
    shell.setWorkingDirectory(m_environment.tempPath(QString()));
    shell.start(QStringLiteral(KPIVRA_SHELL), arguments << QStringLiteral("--quit-after") << QStringLiteral("0"));
    QVERIFY(shell.waitForFinished(60000));
    QCOMPARE(shell.exitCode(), exitCode);
    const QString errorOutput = QString::fromLocal8Bit(shell.readAllStandardError());
    QVERIFY2(errorOutput.contains(QStringLiteral("kpivra-shell: ") + message), qPrintable(errorOutput));
}

KPIVRA_SHELL_TEST_MAIN(TestPageAuthoring)
#include "tst_pageauthoring.moc"
