#include "controllerfixture.h"
#include "base/kpivrasettings.h"
#include "base/logstream.h"
#include "core/kpivra.h"
#include "dialog/kpivrawebdialog.h"
#include "host/hostlog.h"
#include "host/hoststyle.h"
#include "host/hosttelemetry.h"
#include "host/shellbrowserwidget.h"
#include "host/shellmainwindow.h"
#include "host/webviewcontainer.h"
#include "net/kpivranetworkaccessmgr.h"
#include "outputfiles.h"
#include "pages/pageserver.h"
#include "shelltestmain.h"
#include "testenvironment.h"
#include "testsigner.h"

#include <QLayout>
#include <QTcpServer>
#include <QUuid>
#include <QWebFrame>
#include <QWebView>
#include <QtTest>

#include <functional>
#include <memory>

using namespace controllerfixture;

namespace {

using DialogAction = std::function<void(KPivraWebDialog &)>;

// A URL on 127.0.0.1 where nothing listens.
QString deadUrl()
{
    // Listening without a port number makes the system pick a free one. The probe closes when the
    // function returns, so the url names a port that was free a moment ago and now refuses
    // connections.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return QStringLiteral("http://127.0.0.1:%1/pop.html").arg(probe.serverPort());
}

QStringList eventsNamed(const QString &telemetryFile, const QString &name)
{
    // The name must be followed by a space or the end of the record, so an event whose longer name
    // merely starts with it is not counted.
    return events(telemetryFile).filter(QRegularExpression(QLatin1Char('^') + name + QLatin1String("( |$)")));
}

// A page that, when it has a bridge, keeps each event of the bridge's dialog relays as
// "name detail-JSON" in window.__heard; window.__loaded marks its load event.
const char relayListenerPage[] = R"(<html><body><script>
window.__heard = [];
if (typeof kpivra === 'object') {
  ['tabchange', 'mainwindowhide', 'windowstatechange', 'msgarrive', 'cfxconfigurationchange',
   'notifygeneralrecommendactionmsg', 'loginbarclosereason', 'notifymouseleave'].forEach(function (name) {
    kpivra.on('event.kpivra.' + name, function (d) { __heard.push(name + ' ' + JSON.stringify(d)); });
  });
}
window.addEventListener('load', function () { window.__loaded = true; });
</script></body></html>)";

} // namespace

// QTest columns and QFETCH store values through Qt's meta-type system, which has to know the
// function type. The macro must stand outside the unnamed namespace.
Q_DECLARE_METATYPE(DialogAction)

class TestWebDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void construction_data();
    void construction();
    void browserChoice_data();
    void browserChoice();
    void nullBrowserAndContainerAreIgnored();
    void pageLoad_data();
    void pageLoad();
    void deletedWhileLoading();
    void fill_data();
    void fill();
    void showHideAndClose();
    void pageReadiness();
    void messagesReachObservers();
    void heldMessagesForThePage_data();
    void heldMessagesForThePage();
    void notificationsWithoutBridge_data();
    void notificationsWithoutBridge();
    void relaysToThePage_data();
    void relaysToThePage();

private:
    void clearOutputs();

    // Comes first because the two file paths below are built from it, and members are initialised
    // in the order of declaration.
    TestEnvironment m_environment{QStringLiteral("tst_webdialog")};
    const QString m_logFile = m_environment.tempPath(QStringLiteral("host.log"));
    const QString m_eventFile = m_environment.tempPath(QStringLiteral("events.jsonl"));
    // A copy of the settings as they were before any test slot ran; cleanup assigns it back.
    const KPivraSettings m_defaults = KPivraSettings::current();
    std::unique_ptr<ShellMainWindow> m_window;
};

void TestWebDialog::initTestCase()
{
    HostLog::setLogFile(m_logFile);
    HostTelemetry::setEventFile(m_eventFile);
    // Sampled with the default base 1000; the process decides once, on first use.
    HostTelemetry::setUuidOverride(QStringLiteral("00000000-0000-0000-0000-000000000001"));
    // Off 1.0, so that a size that skipped the host's scaling shows.
    HostStyle::setScaleFactor(1.5);
    // Created after the scale factor is set. Most slots use it as the parent; relaysToThePage
    // makes a window of its own because it opens tabs, maximizes and hides it.
    m_window = std::make_unique<ShellMainWindow>();
    m_window->move(140, 90);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestWebDialog::init()
{
    clearOutputs();
}

void TestWebDialog::cleanup()
{
    removeController();
    // Settings that a row wrote must not reach the next one: rows that leave "webviewosr_enable"
    // out depend on its absence.
    QDir(m_environment.registryRoot()).removeRecursively();
    KPivraSettings::current() = m_defaults;
    // notificationsWithoutBridge and relaysToThePage switch logging on; left on, it would add
    // records to the exact lists that browserChoice compares.
    LogStream::setLogEnabled(false);
}

void TestWebDialog::clearOutputs()
{
    // remove() only returns false when the file does not exist, so clearing twice or before
    // anything was written does no harm.
    QFile(m_logFile).remove();
    QFile(m_eventFile).remove();
}

void TestWebDialog::construction_data()
{
    QTest::addColumn<bool>("withController");
    QTest::addColumn<bool>("translucentSetting");
    QTest::addColumn<bool>("expectTranslucent");
    QTest::addColumn<QStringList>("expectedEvents");

    const QStringList created{QStringLiteral("ktovi_pivra_cratedialog pb=1000")};
    // The translucent setting of this row is never written, since construction() writes settings
    // only together with a controller. The dialog therefore comes out opaque.
    QTest::newRow("no controller: settings off, no event") << false << true << false << QStringList();
    QTest::newRow("translucent") << true << true << true << created;
    QTest::newRow("opaque") << true << false << false << created;
}

void TestWebDialog::construction()
{
    QFETCH(bool, withController);
    QFETCH(bool, translucentSetting);
    QFETCH(bool, expectTranslucent);
    QFETCH(QStringList, expectedEvents);

    if (withController) {
        // Written before the controller is created, so that the new controller starts with this
        // row's value.
        writeSettings({{QStringLiteral("dialogTranslucent"), translucentSetting}});
        newController();
    }
    // Drops what creating the controller left behind; the events compared at the end then belong
    // to the dialog alone.
    clearOutputs();

    KPivraWebDialog dialog(m_window.get());
    // 0x801 is Qt::Window (0x1) together with Qt::FramelessWindowHint (0x800).
    QCOMPARE(static_cast<int>(dialog.windowFlags()), 0x801);
    QVERIFY(dialog.isWindow());
    // Closing such a dialog deletes it, so one that lives on the stack, as here, must never be
    // closed by a test.
    QVERIFY(dialog.testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(dialog.testAttribute(Qt::WA_ShowWithoutActivating));
    QCOMPARE(dialog.testAttribute(Qt::WA_TranslucentBackground), expectTranslucent);
    QCOMPARE(dialog.size(), HostStyle::dpiScaledSize(369, 50));
    QCOMPARE(dialog.layout()->contentsMargins(), QMargins());
    QVERIFY(dialog.isHidden());
    QVERIFY(!dialog.isJsReady());
    QVERIFY(!dialog.browserWidget());
    QVERIFY(dialog.infoList().isEmpty());
    QVERIFY(dialog.useOffScreenRendering());
    QCOMPARE(events(m_eventFile), expectedEvents);
}

void TestWebDialog::browserChoice_data()
{
    QTest::addColumn<QVariant>("callerChoice"); // invalid: the caller keeps the default
    QTest::addColumn<QVariant>("registrySwitch"); // invalid: "webviewosr_enable" absent
    QTest::addColumn<bool>("translucent");
    QTest::addColumn<bool>("expectOffScreen");
    QTest::addColumn<QStringList>("expectedHostLog");

    const QString webKit = QStringLiteral("initWebview with Custom type");
    const QString offScreen = QStringLiteral("initWebview with CustomOsr type");
    const QString forced = QStringLiteral("browser setProperty isForceUseQtWebView");
    // The switch is on, yet the log has no OpenCefOsrByReg record: a caller that refuses
    // off-screen rendering settles the matter before the switch is looked at.
    QTest::newRow("caller wants Qt WebKit: registry not read")
        << QVariant(false) << QVariant(true) << true << false
        << QStringList{QStringLiteral("UseOffScreenRendering: 0"), webKit, forced};
    QTest::newRow("Qt WebKit, opaque setting")
        << QVariant(false) << QVariant() << false << false
        << QStringList{QStringLiteral("UseOffScreenRendering: 0"), webKit, forced};
    QTest::newRow("off-screen wanted, switch absent")
        << QVariant(true) << QVariant() << true << false
        << QStringList{QStringLiteral("UseOffScreenRendering: 1"), QStringLiteral("OpenCefOsrByReg: 0"), webKit, forced};
    // A switch that is present but false gives the same result and the same records as an absent
    // one.
    QTest::newRow("off-screen wanted, switch false")
        << QVariant(true) << QVariant(false) << true << false
        << QStringList{QStringLiteral("UseOffScreenRendering: 1"), QStringLiteral("OpenCefOsrByReg: 0"), webKit, forced};
    QTest::newRow("off-screen wanted, switch true")
        << QVariant(true) << QVariant(true) << true << true
        << QStringList{QStringLiteral("UseOffScreenRendering: 1"), QStringLiteral("OpenCefOsrByReg: 1"), offScreen};
    // The setter is not called in this row, so its UseOffScreenRendering record is missing. The
    // text "true" counts as a true switch.
    QTest::newRow("default choice, switch as text")
        << QVariant() << QVariant(QStringLiteral("true")) << true << true
        << QStringList{QStringLiteral("OpenCefOsrByReg: 1"), offScreen};
}

void TestWebDialog::browserChoice()
{
    QFETCH(QVariant, callerChoice);
    QFETCH(QVariant, registrySwitch);
    QFETCH(bool, translucent);
    QFETCH(bool, expectOffScreen);
    QFETCH(QStringList, expectedHostLog);

    QVariantMap settings{{QStringLiteral("dialogTranslucent"), translucent}};
    if (registrySwitch.isValid())
        settings.insert(QStringLiteral("webviewosr_enable"), registrySwitch);
    writeSettings(settings);
    newController();

    auto *dialog = new KPivraWebDialog(m_window.get());
    const std::unique_ptr<KPivraWebDialog> owner(dialog);
    clearOutputs();
    const QString url = QStringLiteral("data:text/html,<p>choice</p>");
    dialog->setUrl(url);
    if (callerChoice.isValid())
        dialog->setUseOffScreenRendering(callerChoice.toBool());
    dialog->setBridgeFactory(KPivra::bridgeFactory());
    dialog->initWebview();
    QTRY_VERIFY(dialog->browserWidget());

    ShellBrowserWidget *browser = dialog->browserWidget();
    QCOMPARE(dialog->useOffScreenRendering(), expectOffScreen);
    QCOMPARE(browser->name(), QStringLiteral("korvel_tovi_web_dialog"));
    QCOMPARE(browser->startupUrl(), url);
    QCOMPARE(browser->parentWidget(), dialog);
    QCOMPARE(dialog->layout()->indexOf(browser), 0);
    if (expectOffScreen) {
        QCOMPARE(browser->browserType(), ShellBrowserType::CustomOsr);
        QCOMPARE(browser->identifier(), QStringLiteral("E8CFC5BB-2C9B-4D05-BBE3-96E8A327BCCF"));
    } else {
        QCOMPARE(browser->browserType(), ShellBrowserType::Custom);
        QVERIFY(browser->identifier().startsWith(QLatin1Char('{')));
        QVERIFY(!QUuid(browser->identifier()).isNull());
    }
    // Only the Qt WebKit browser is forced to Qt WebKit and made translucent itself.
    QCOMPARE(browser->property("isForceUseQtWebView").isValid(), !expectOffScreen);
    QCOMPARE(browser->property("isForceUseQtWebView").toBool(), !expectOffScreen);
    QCOMPARE(browser->testAttribute(Qt::WA_TranslucentBackground), translucent && !expectOffScreen);
    // Either page loads through the plug-in's network access and checks, the off-screen
    // browser's through the hook of the host's browser factory.
    auto *page = browser->findChild<QWebView *>()->page();
    QVERIFY(qobject_cast<KPivraNetworkAccessMgr *>(page->networkAccessManager()));
    QVERIFY(dialog->requestHandler());
    QCOMPARE(dialog->webPage(), page);
    QCOMPARE(hostLogRecords(m_logFile), expectedHostLog);
}

void TestWebDialog::nullBrowserAndContainerAreIgnored()
{
    KPivraWebDialog dialog(m_window.get());
    dialog.onCreateSucceeded(nullptr);
    QVERIFY(!dialog.browserWidget());
    QCOMPARE(dialog.layout()->count(), 0);

    QObject sentinel;
    // The out-parameter starts at a sentinel rather than null; had the call stored a null pointer
    // in it, that would show too.
    QObject *api = &sentinel;
    dialog.onCreatingApi(nullptr, &api);
    QCOMPARE(api, &sentinel);
}

void TestWebDialog::pageLoad_data()
{
    QTest::addColumn<bool>("served");
    QTest::addColumn<QString>("result");

    QTest::newRow("page served") << true << QStringLiteral("1");
    QTest::newRow("nothing listens") << false << QStringLiteral("0");
}

void TestWebDialog::pageLoad()
{
    QFETCH(bool, served);
    QFETCH(QString, result);

    newController();
    const QString root = m_environment.tempPath(QStringLiteral("pages"));
    QVERIFY(QDir().mkpath(root));
    QFile page(root + QStringLiteral("/pop.html"));
    QVERIFY(page.open(QIODevice::WriteOnly));
    // With a controller present pages are checked, so the page has to carry a signature;
    // relaysToThePage has no controller and serves its page unsigned.
    page.write(testSigner().signContent(pagesignature::BlockStyle::Html,
                                        "<html><body style='background:transparent'><p>pop-up</p></body></html>"));
    // Closing writes the buffered text to disk before the server is asked for the file.
    page.close();
    PageServer server(root);
    QString error;
    // Port 0 lets the system choose a free port, which the url then takes from baseUrl().
    QVERIFY2(server.listen(0, &error), qPrintable(error));
    QList<QByteArray> userAgents;
    connect(&server, &PageServer::requestServed, this,
            [&](const PageRequestHandler::Request &request, int) { userAgents.append(request.header("user-agent")); });

    // A QPointer, because in the unserved row the dialog deletes itself while the test still looks
    // at it.
    QPointer<KPivraWebDialog> dialog = new KPivraWebDialog(m_window.get());
    dialog->setUrl(served ? server.baseUrl().toString() + QStringLiteral("/pop.html") : deadUrl());
    dialog->setUseOffScreenRendering(false);
    dialog->setBridgeFactory(KPivra::bridgeFactory());
    dialog->initWebview();
    // A refused page may have closed its dialog already: its request went out with the dialog.
    QTRY_VERIFY(dialog.isNull() || dialog->browserWidget());
    if (dialog)
        dialog->show();

    // The list has exactly one element, so a second load result already recorded would not match;
    // the result is 1 for a served page and 0 for a refused one.
    QTRY_COMPARE(eventsNamed(m_eventFile, QStringLiteral("ktovi_pivra_loadfinished")),
                 QStringList{QStringLiteral("ktovi_pivra_loadfinished pb=1000 result=") + result});
    if (!served) {
        // A page that cannot be fetched is not shown: its dialog closes.
        QTRY_VERIFY(dialog.isNull());
        return;
    }
    // Ownership is taken only here. In the other row the dialog deletes itself, and an owner made
    // earlier would delete it a second time.
    const std::unique_ptr<KPivraWebDialog> owner(dialog);
    // Asked for once, while the browser was being made, as the browser asks.
    QCOMPARE(userAgents, QList<QByteArray>{dialog->browserWidget()->property("userAgent").toByteArray()});

    WebViewContainer *container = dialog->browserWidget()->webViewContainer();
    QVERIFY(container);
    QVERIFY(container->scrollBarDisabled());
    // The base brush is what a web view paints behind its page, so a transparent one leaves the
    // page's transparent body see-through.
    QCOMPARE(container->webView()->palette().brush(QPalette::Base), QBrush(Qt::transparent));
}

void TestWebDialog::deletedWhileLoading()
{
    newController();
    QTcpServer silentServer; // takes the request and never answers
    QVERIFY(silentServer.listen(QHostAddress::LocalHost));

    auto *dialog = new KPivraWebDialog(m_window.get());
    dialog->setUrl(QStringLiteral("http://127.0.0.1:%1/pop.html").arg(silentServer.serverPort()));
    dialog->setUseOffScreenRendering(false);
    dialog->setBridgeFactory(KPivra::bridgeFactory());
    dialog->initWebview();
    // Makes sure that the connection for the page is open, so the dialog is deleted in the middle
    // of a load and not before it.
    QTRY_VERIFY(silentServer.hasPendingConnections());

    // The page's load ends with the dialog: that is no load result.
    delete dialog;
    // Gives events still queued after the deletion a chance to run, since one of them could report
    // a load result late.
    QCoreApplication::processEvents();
    QCOMPARE(eventsNamed(m_eventFile, QStringLiteral("ktovi_pivra_loadfinished")), QStringList());
}

void TestWebDialog::fill_data()
{
    QTest::addColumn<bool>("offScreen");
    QTest::addColumn<QColor>("pixel");

    // The off-screen page needs a window that is not entirely transparent.
    QTest::newRow("off-screen: alpha-1 black") << true << QColor(0, 0, 0, 1);
    // Translucent as well, but without the fill: its pixels keep an alpha of 0.
    QTest::newRow("Qt WebKit: nothing painted") << false << QColor(0, 0, 0, 0);
}

void TestWebDialog::fill()
{
    QFETCH(bool, offScreen);
    QFETCH(QColor, pixel);

    newController();
    KPivraWebDialog dialog(m_window.get());
    // The expected pixels hold only for a translucent dialog; an opaque one would paint its
    // background. No browser is created, so what the image shows is painted by the dialog itself.
    QVERIFY(dialog.testAttribute(Qt::WA_TranslucentBackground));
    dialog.setUseOffScreenRendering(offScreen);

    // grab() renders the widget into a pixmap without showing it and keeps the alpha channel of a
    // translucent one.
    const QImage image = dialog.grab().toImage();
    QCOMPARE(image.size(), dialog.size());
    QCOMPARE(image.pixelColor(0, 0), pixel);
    // Checking the opposite corner too shows that the fill covers the dialog's whole extent.
    QCOMPARE(image.pixelColor(image.width() - 1, image.height() - 1), pixel);
}

void TestWebDialog::showHideAndClose()
{
    QPointer<KPivraWebDialog> dialog = new KPivraWebDialog(m_window.get());
    dialog->show();
    QVERIFY(dialog->isVisible());
    // Hiding is not closing: the dialog survives and can be shown again, while close() below ends
    // it.
    dialog->setVisible(false);
    QVERIFY(dialog->isHidden());
    dialog->setVisible(true);
    QVERIFY(dialog->isVisible());

    dialog->close();
    // Delete-on-close works through the event loop, so the pointer turns null only after a while.
    QTRY_VERIFY(dialog.isNull());
}

void TestWebDialog::pageReadiness()
{
    KPivraWebDialog dialog(m_window.get());
    QSignalSpy ready(&dialog, &KPivraWebDialog::jsReady);
    QVERIFY(!dialog.isJsReady());

    // Called directly in place of a page, as no browser exists here.
    dialog.onJsReady();
    QVERIFY(dialog.isJsReady());
    QCOMPARE(ready.count(), 1);
}

void TestWebDialog::messagesReachObservers()
{
    KPivraWebDialog dialog(m_window.get());
    QSignalSpy arrived(&dialog, &KPivraWebDialog::messagesArrived);

    // One call gives one signal with the whole list, so two calls with three messages make two
    // signals. The page, by contrast, gets one msgarrive event for each message.
    dialog.onMsgArrive({QStringLiteral("first"), QStringLiteral("second")});
    dialog.onMsgArrive({QStringLiteral("third")});

    QCOMPARE(arrived.count(), 2);
    // The first index selects the emission, the second its argument.
    QCOMPARE(arrived.at(0).at(0).toStringList(), (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    QCOMPARE(arrived.at(1).at(0).toStringList(), QStringList{QStringLiteral("third")});
}

using MessageBatches = QList<QStringList>;

void TestWebDialog::heldMessagesForThePage_data()
{
    QTest::addColumn<bool>("holds");         // as a parent pop-up does
    QTest::addColumn<bool>("stopsHolding");  // as when its controller goes, before the page is ready
    QTest::addColumn<MessageBatches>("beforeReady");
    QTest::addColumn<QStringList>("afterReady");
    QTest::addColumn<MessageBatches>("arrived");

    const QStringList ab{QStringLiteral("a"), QStringLiteral("b")};
    const QStringList c{QStringLiteral("c")};
    const QStringList de{QStringLiteral("d"), QStringLiteral("e")};
    QTest::newRow("held ones oldest first, live ones newest first")
        << true << false << MessageBatches{ab, c} << de
        << MessageBatches{{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
                          {QStringLiteral("e"), QStringLiteral("d")}};
    QTest::newRow("nothing held: an empty hand-over")
        << true << false << MessageBatches{} << QStringList() << MessageBatches{QStringList()};
    QTest::newRow("a pop-up that holds no messages") << false << false << MessageBatches{ab} << de << MessageBatches{};
    QTest::newRow("no longer holding") << true << true << MessageBatches{ab} << de << MessageBatches{};
}

void TestWebDialog::heldMessagesForThePage()
{
    QFETCH(bool, holds);
    QFETCH(bool, stopsHolding);
    QFETCH(MessageBatches, beforeReady);
    QFETCH(QStringList, afterReady);
    QFETCH(MessageBatches, arrived);

    KPivraWebDialog dialog(m_window.get());
    QSignalSpy spy(&dialog, &KPivraWebDialog::messagesArrived);
    dialog.setHoldsMessagesForPage(holds);
    QStringList held;
    for (const QStringList &batch : beforeReady) {
        dialog.deliverMessages(batch);
        held += batch;
    }
    QCOMPARE(dialog.heldMessages(), holds ? held : QStringList());
    if (stopsHolding)
        dialog.setHoldsMessagesForPage(false);
    QVERIFY(spy.isEmpty());

    dialog.onJsReady();
    QVERIFY(dialog.heldMessages().isEmpty());
    if (!afterReady.isEmpty())
        dialog.deliverMessages(afterReady);
    MessageBatches heard;
    for (const QList<QVariant> &signal : qAsConst(spy))
        heard << signal.at(0).toStringList();
    QCOMPARE(heard, arrived);
}

void TestWebDialog::notificationsWithoutBridge_data()
{
    QTest::addColumn<bool>("offScreen");
    QTest::addColumn<DialogAction>("action");
    QTest::addColumn<QStringList>("expectedRecords");

    const DialogAction leave = [](KPivraWebDialog &dialog) {
        // sendEvent delivers at once and does not take ownership, so the event may live on the
        // stack.
        QEvent event(QEvent::Leave);
        QCoreApplication::sendEvent(&dialog, &event);
    };

    // The lambda is wrapped in DialogAction by hand because a row's value must have exactly the
    // type of its column.
    QTest::newRow("configuration change")
        << true << DialogAction([](KPivraWebDialog &dialog) { dialog.onCfxConfigurationChange(7, 42); })
        << QStringList{QStringLiteral("KPivraWebDialog::onCfxConfigurationChange "),
                       QStringLiteral("KPivraWebDialog::onCfxConfigurationChange jsapi is null, can not notify "
                                      "CfxConfigurationChange ")};
    QTest::newRow("recommendation action")
        << true
        << DialogAction([](KPivraWebDialog &dialog) { dialog.onNotifyGeneralRecommendActionMsg(QStringLiteral("{}")); })
        << QStringList{QStringLiteral("KPivraWebDialog::onNotifyGeneralRecommendActionMsg "),
                       QStringLiteral("KPivraWebDialog::onNotifyGeneralRecommendActionMsg jsapi is null, can not "
                                      "notify GeneralRecommendationActionMsg ")};
    QTest::newRow("guide login finished")
        << true
        << DialogAction([](KPivraWebDialog &dialog) {
               dialog.onNotifyGuideLoginFinished(QStringLiteral("login"), QStringLiteral("cancelled"));
           })
        << QStringList{QStringLiteral("KPivraWebDialog::onNotifyGuideLoginFinished action login reason cancelled "),
                       QStringLiteral("KPivraWebDialog::onNotifyGuideLoginFinished jsapi is null, can not notify "
                                      "GuideLoginFinished ")};
    QTest::newRow("mouse leaves a Qt WebKit pop-up")
        << false << leave
        << QStringList{QStringLiteral("KPivraWebDialog::leaveEvent jsapi is null, can not notify leaveEvent ")};
    // An off-screen pop-up does not react to the event here, so not even the record about the
    // absent bridge is written.
    QTest::newRow("mouse leaves an off-screen pop-up") << true << leave << QStringList();
    QTest::newRow("messages are dropped silently")
        << true << DialogAction([](KPivraWebDialog &dialog) { dialog.onMsgArrive({QStringLiteral("m")}); })
        << QStringList();
}

void TestWebDialog::notificationsWithoutBridge()
{
    QFETCH(bool, offScreen);
    QFETCH(DialogAction, action);
    QFETCH(QStringList, expectedRecords);

    LogStream::setLogEnabled(true);
    KPivraWebDialog dialog(m_window.get());
    // Set before clearOutputs, so that the record the setter writes is not among those compared.
    dialog.setUseOffScreenRendering(offScreen);
    clearOutputs();

    action(dialog);
    QCOMPARE(hostLogRecords(m_logFile), expectedRecords);
}

void TestWebDialog::relaysToThePage_data()
{
    QTest::addColumn<bool>("withFactory");
    QTest::addColumn<QStringList>("expectedHeard");
    QTest::addColumn<QStringList>("expectedRecords");

    // Ten events reach the page but only six records are written: tab changes, messages, the leave
    // event, the window state and the hiding are passed on without one. The events are compared as
    // text, so the order of the members inside each JSON object counts as well.
    QTest::newRow("bridge from the factory: each once, in order")
        << true
        << QStringList{
               QStringLiteral(R"(tabchange {"callstatus":"ok","newTabName":"et","oldTabName":""})"),
               QStringLiteral(R"(tabchange {"callstatus":"ok","newTabName":"wps","oldTabName":"et"})"),
               QStringLiteral(R"(cfxconfigurationchange {"callstatus":"ok","moduleId":42,"projectId":7})"),
               QStringLiteral(R"(msgarrive {"callstatus":"ok","result":{"n":1}})"),
               QStringLiteral(R"(msgarrive {"callstatus":"ok","result":{"n":2}})"),
               QStringLiteral(R"(notifygeneralrecommendactionmsg {"acitonMsg":"{}","callstatus":"ok"})"),
               QStringLiteral(R"(notifymouseleave {"callstatus":"ok","mouseleave":true})"),
               QStringLiteral(R"(loginbarclosereason {"action":"login","reason":"cancelled"})"),
               QStringLiteral(R"(windowstatechange {"callstatus":"ok","newState":2,"oldState":0})"),
               QStringLiteral(R"(mainwindowhide {"callstatus":"ok"})"),
           }
        << QStringList{
               QStringLiteral("KPivraWebDialog::onCfxConfigurationChange "),
               QStringLiteral("KPivraWebDialog::onCfxConfigurationChange notify CfxConfigurationChange "),
               QStringLiteral("KPivraWebDialog::onNotifyGeneralRecommendActionMsg "),
               QStringLiteral("KPivraWebDialog::onNotifyGeneralRecommendActionMsg notify GeneralRecommendationActionMsg "),
               QStringLiteral("KPivraWebDialog::onNotifyGuideLoginFinished action login reason cancelled "),
               QStringLiteral("KPivraWebDialog::onNotifyGuideLoginFinished notify GuideLoginFinished "),
           };
    // Here the leave event does write a record, because there is no bridge to take it.
    QTest::newRow("no factory: no bridge, nothing heard")
        << false << QStringList()
        << QStringList{
               QStringLiteral("KPivraWebDialog::onCfxConfigurationChange "),
               QStringLiteral("KPivraWebDialog::onCfxConfigurationChange jsapi is null, can not notify "
                              "CfxConfigurationChange "),
               QStringLiteral("KPivraWebDialog::onNotifyGeneralRecommendActionMsg "),
               QStringLiteral("KPivraWebDialog::onNotifyGeneralRecommendActionMsg jsapi is null, can not notify "
                              "GeneralRecommendationActionMsg "),
               QStringLiteral("KPivraWebDialog::leaveEvent jsapi is null, can not notify leaveEvent "),
               QStringLiteral("KPivraWebDialog::onNotifyGuideLoginFinished action login reason cancelled "),
               QStringLiteral("KPivraWebDialog::onNotifyGuideLoginFinished jsapi is null, can not notify "
                              "GuideLoginFinished "),
           };
}

// What happens around a pop-up with a loaded page (and no controller: pages unchecked) reaches
// the page through the bridge object that the dialog's factory made, once and in the order it
// happened; the dialog's records say whether its page has a bridge.
void TestWebDialog::relaysToThePage()
{
    QFETCH(bool, withFactory);
    QFETCH(QStringList, expectedHeard);
    QFETCH(QStringList, expectedRecords);

    const QString root = m_environment.tempPath(QStringLiteral("relay"));
    QVERIFY(QDir().mkpath(root));
    QFile page(root + QStringLiteral("/relay.html"));
    QVERIFY(page.open(QIODevice::WriteOnly));
    page.write(relayListenerPage);
    page.close();
    PageServer server(root);
    QString error;
    QVERIFY2(server.listen(0, &error), qPrintable(error));

    // A main window of its own, without tabs.
    ShellMainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Declared after the server and the window, so it is destroyed before both and the window
    // never has to delete a dialog that lives on the stack.
    KPivraWebDialog dialog(&window);
    dialog.setUrl(server.baseUrl().toString() + QStringLiteral("/relay.html"));
    // Qt WebKit is needed twice: the test runs script in the page's frame, and an off-screen
    // pop-up would not pass on the leave event.
    dialog.setUseOffScreenRendering(false);
    if (withFactory)
        dialog.setBridgeFactory(KPivra::bridgeFactory());
    dialog.initWebview();
    QTRY_VERIFY(dialog.browserWidget());
    QWebFrame *frame = dialog.browserWidget()->findChild<QWebView *>()->page()->mainFrame();
    // The page registers its listeners in an inline script, which runs before the load event, so
    // once the mark is set no event can come too early for them.
    QTRY_VERIFY(frame->evaluateJavaScript(QStringLiteral("window.__loaded === true")).toBool());
    // Checked from both sides: the browser holds the bridge object, and the page sees it as
    // kpivra.
    QCOMPARE(dialog.browserWidget()->jsApi() != nullptr, withFactory);
    QCOMPARE(frame->evaluateJavaScript(QStringLiteral("typeof kpivra")).toString(),
             withFactory ? QStringLiteral("object") : QStringLiteral("undefined"));
    // The bridge serves the page's document once what its loading left queued has run.
    QCoreApplication::sendPostedEvents();

    LogStream::setLogEnabled(true);
    // Records of creating and loading the dialog end here; those that follow come from the calls
    // below.
    clearOutputs();
    // The first tab has no predecessor, so its event has an empty old name; the second must name
    // "et" as the tab it replaces.
    window.addTab(QStringLiteral("Sheet"), QStringLiteral("et"));
    window.addTab(QStringLiteral("Document"), QStringLiteral("wps"));
    // The project id comes first and the module id second, as the page's event shows with
    // projectId 7 and moduleId 42.
    dialog.onCfxConfigurationChange(7, 42);
    // Each text is JSON and reaches the page as an object under "result", not as a quoted string.
    dialog.onMsgArrive({QStringLiteral(R"({"n":1})"), QStringLiteral(R"({"n":2})")});
    dialog.onNotifyGeneralRecommendActionMsg(QStringLiteral("{}"));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&dialog, &leave);
    dialog.onNotifyGuideLoginFinished(QStringLiteral("login"), QStringLiteral("cancelled"));
    // Qt::WindowMaximized is 2 and Qt::WindowNoState is 0, which gives newState 2 and oldState 0
    // in the page's event.
    window.setWindowState(Qt::WindowMaximized);
    window.hide();

    // Each was told to the page within its own call.
    QCOMPARE(frame->evaluateJavaScript(QStringLiteral("window.__heard")).toStringList(), expectedHeard);
    // Other sources may write to the same host log, so only records that start with the dialog's
    // class name are compared.
    QCOMPARE(hostLogRecords(m_logFile).filter(QRegularExpression(QStringLiteral("^KPivraWebDialog::"))),
             expectedRecords);
}

KPIVRA_SHELL_TEST_MAIN(TestWebDialog)
#include "tst_webdialog.moc"
