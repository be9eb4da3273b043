/*
 * Calls the functions that set and get the roaming mode from a page in a real dialog and follows
 * each request through the host's cloud service. A call returns at once with a task id; the
 * outcome comes later as a page event with the same id. The page server and the window are shared
 * by all tests, while controller, cloud service and dialog are made anew for each. Spies on the
 * service show which remote calls and sign-in requests were started, and a script in the page
 * records the events.
 */
#include "controllerfixture.h"
#include "dialog/kpivrawebdialog.h"
#include "handlers/kpivraskarnapihandler.h"
#include "host/hostcloudservice.h"
#include "host/jscallcontext.h"
#include "host/shellbrowserwidget.h"
#include "host/shellmainwindow.h"
#include "jsapi/kpivrajsapi.h"
#include "pagecall.h"
#include "popuppage.h"
#include "pages/pageserver.h"
#include "shelltestmain.h"
#include "testenvironment.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QWebFrame>
#include <QtTest>

#include <json/value.h>

#include <memory>

using namespace controllerfixture;

namespace {

// The two requests answer under different event names, so a test can also tell which kind of reply
// arrived.
const QString setEvent = QStringLiteral("event.kpivra.skarnapihandleronsetroamingmode");
const QString getEvent = QStringLiteral("event.kpivra.skarnapihandlerongetroamingmode");

RpcResponse reply(const QMap<QString, QString> &fields)
{
    RpcResponse response;
    response.replyFields = fields;
    return response;
}

// Empty text gives an empty object.
QJsonObject object(const QString &json)
{
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

} // namespace

// Needed for the test data column that holds a whole response.
Q_DECLARE_METATYPE(RpcResponse)

// The roaming namespace, called by a real page through the host runtime, against the reference
// host's cloud service.
class TestKPivraSkarnApiHandler : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void setSynchronizeWorkSpace_data();
    void setSynchronizeWorkSpace();
    void getSynchronizeWorkSpace_data();
    void getSynchronizeWorkSpace();
    void requestsInFlightToldApartByTaskId();
    void withoutCloudService();

private:
    KPivraWebDialog *openDialog();
    // Collects the page's roaming events as (name, detail).
    void listen(KPivraWebDialog *dialog);
    // Returns what has been recorded so far without clearing it, so repeated calls see the earlier
    // events again.
    QList<QPair<QString, QJsonObject>> heard(KPivraWebDialog *dialog);

    // Declared first, so it is destroyed last, after the server, window and dialog that are used
    // within it.
    TestEnvironment m_environment{QStringLiteral("tst_kpivraskarnapihandler")};
    std::unique_ptr<PageServer> m_server;
    QString m_pageUrl;
    std::unique_ptr<ShellMainWindow> m_window;
    // Declared after m_window, so it is destroyed before the window it was created with.
    std::unique_ptr<KPivraWebDialog> m_dialog;
    // Not deleted in this class: the service is handed to the application, and this pointer is
    // cleared when the application's proxy is replaced.
    HostCloudService *m_cloud = nullptr;
};

void TestKPivraSkarnApiHandler::initTestCase()
{
    QString error;
    // Serves the page from a temporary directory and stores its address in m_pageUrl, which
    // openDialog() loads for each test.
    m_server = pagecall::serveLoadMarkedPage(m_environment.tempPath(QStringLiteral("pages")), "<body><p>roaming test</p>",
                                             &m_pageUrl, &error);
    QVERIFY2(m_server, qPrintable(error));

    m_window = std::make_unique<ShellMainWindow>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestKPivraSkarnApiHandler::init()
{
    // The test page is not signed.
    writeSettings({{QStringLiteral("enableVerify"), 0}});
    // The settings are already written when the controller is created.
    newController();
    m_cloud = new HostCloudService;
    // From here on the handlers reach this test's own service.
    ShellApplication::instance()->setCloudSvrProxy(m_cloud);
}

void TestKPivraSkarnApiHandler::cleanup()
{
    // The dialog goes first, while the service and the controller that its page may still use are
    // in place.
    m_dialog.reset();
    ShellApplication::instance()->setCloudSvrProxy(nullptr);
    m_cloud = nullptr;
    removeController();
}

// Opens the test page in a new dialog that m_dialog owns. Returns null when the page did not load,
// which callers must check.
KPivraWebDialog *TestKPivraSkarnApiHandler::openDialog()
{
    m_dialog = std::make_unique<KPivraWebDialog>(m_window.get());
    KPivraWebDialog *dialog = m_dialog.get();
    if (!popuppage::open(dialog, m_pageUrl))
        return nullptr;
    // Listening needs the loaded page and has to start before the first call, or an early event
    // would be missed.
    listen(dialog);
    return dialog;
}

void TestKPivraSkarnApiHandler::listen(KPivraWebDialog *dialog)
{
    // Each event is stored as a name and a JSON text, so heard() has two plain strings to read
    // whatever the payload holds.
    popuppage::frame(dialog)->evaluateJavaScript(
        QStringLiteral("window.__heard = [];"
                       "['%1', '%2'].forEach(function (name) {"
                       "  kpivra.on(name, function (d) { __heard.push([name, JSON.stringify(d)]); });"
                       "});")
            .arg(setEvent, getEvent));
}

QList<QPair<QString, QJsonObject>> TestKPivraSkarnApiHandler::heard(KPivraWebDialog *dialog)
{
    QList<QPair<QString, QJsonObject>> events;
    const QVariantList list = popuppage::frame(dialog)->evaluateJavaScript(QStringLiteral("window.__heard")).toList();
    for (const QVariant &entry : list) {
        const QStringList parts = entry.toStringList();
        // An entry that is not a pair is skipped.
        if (parts.size() == 2)
            events.append({parts.at(0), object(parts.at(1))});
    }
    return events;
}

void TestKPivraSkarnApiHandler::setSynchronizeWorkSpace_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<bool>("replyOk");
    // The argument of the remote call, empty when none is made.
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("signInPrompted");
    // The event's payload without "taskId", empty when there is none.
    QTest::addColumn<QString>("event");

    // Without turnOn the mode sent is "auto", the same as for true.
    QTest::newRow("signed in, defaults") << true << "{}" << true << "auto" << false << R"({"result":"ok"})";
    QTest::newRow("signed in, turned on") << true << "{turnOn: true}" << true << "auto" << false << R"({"result":"ok"})";
    QTest::newRow("signed in, turned off") << true << "{turnOn: false}" << true << "manual" << false
                                           << R"({"result":"ok"})";
    // The text 'false' counts as off, although a non-empty string is true in JavaScript.
    QTest::newRow("signed in, off as text") << true << "{turnOn: 'false'}" << true << "manual" << false
                                            << R"({"result":"ok"})";
    // The remote call is still started with its mode. The failure shows up in the event alone, and
    // the page call returns a task id as usual.
    QTest::newRow("signed in, remote call fails")
        << true << "{turnOn: false}" << false << "manual" << false
        << R"({"result":"error","errormsg":"CloudService asyncCall faild"})";
    QTest::newRow("signed in, forceLoin ignored") << true << "{forceLoin: true}" << true << "auto" << false
                                                  << R"({"result":"ok"})";
    // Not signed in, forceLoin counts as set when it is missing: a sign-in is requested, and no
    // remote call is made.
    QTest::newRow("not signed in, defaults") << false << "{}" << true << "" << true << "";
    QTest::newRow("not signed in, forced") << false << "{turnOn: false, forceLoin: true}" << true << "" << true << "";
    // An explicit false leaves out the sign-in request too; the page just gets "not login".
    QTest::newRow("not signed in, not forced") << false << "{forceLoin: false}" << true << "" << false << "";
}

void TestKPivraSkarnApiHandler::setSynchronizeWorkSpace()
{
    QFETCH(bool, signedIn);
    QFETCH(QString, arguments);
    QFETCH(bool, replyOk);
    QFETCH(QString, mode);
    QFETCH(bool, signInPrompted);
    QFETCH(QString, event);

    m_cloud->setSignedIn(signedIn);
    // The answer has to be set up before the page makes its call.
    m_cloud->setReply(QStringLiteral("changeRoamingMode"), replyOk);
    // The spies are connected before the dialog opens, so a call made while the page loads would
    // be counted too.
    QSignalSpy calls(m_cloud, &HostCloudService::asyncCallStarted);
    QSignalSpy signIns(m_cloud, &HostCloudService::signInRequested);
    KPivraWebDialog *dialog = openDialog();
    QVERIFY(dialog);

    const QJsonObject result = popuppage::call(dialog, QStringLiteral("skarnjsapi.setSynchronizeWorkSpace"), arguments);

    if (signInPrompted) {
        QCOMPARE(signIns.count(), 1);
        // One request, with 0 and two empty strings as its arguments.
        QCOMPARE(signIns.at(0), (QVariantList{0, QString(), QString()}));
    } else {
        QCOMPARE(signIns.count(), 0);
    }
    // The call does not wait for the sign-in: the page gets "not login" at once, whether or not a
    // sign-in was requested.
    if (mode.isEmpty()) {
        QCOMPARE(result, object(R"({"result":"not login"})"));
        // No remote call, so no reply can come.
        QCOMPARE(calls.count(), 0);
        QVERIFY(heard(dialog).isEmpty());
        return;
    }
    QCOMPARE(calls.count(), 1);
    // The signal carries the task id, the method name and the arguments, in that order.
    const QString taskId = calls.at(0).at(0).toString();
    QVERIFY(!taskId.isEmpty());
    QCOMPARE(calls.at(0).at(1).toString(), QStringLiteral("changeRoamingMode"));
    QCOMPARE(calls.at(0).at(2).toStringList(), QStringList{mode});
    QCOMPARE(result, (QJsonObject{{QStringLiteral("taskId"), taskId}}));

    QJsonObject expected = object(event);
    // The id is new for each call, so it is added to the row's payload here.
    expected.insert(QStringLiteral("taskId"), taskId);
    // Runs the event loop until the event has come or the time is up. The size is checked first
    // because at(0) needs an entry.
    QTRY_COMPARE(heard(dialog).size(), 1);
    QCOMPARE(heard(dialog).at(0), qMakePair(setEvent, expected));
}

void TestKPivraSkarnApiHandler::getSynchronizeWorkSpace_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<bool>("replyOk");
    QTest::addColumn<RpcResponse>("response");
    // The event's payload without "taskId".
    QTest::addColumn<QString>("event");

    const RpcResponse automatic = reply({{QStringLiteral("roamingmode"), QStringLiteral("auto")}});
    QTest::newRow("auto") << true << true << automatic << R"({"mode":"auto","result":"ok"})";
    // The mode is the one field that reaches the page; "user" is left out of the event.
    QTest::newRow("manual, other fields") << true << true
                                          << reply({{QStringLiteral("roamingmode"), QStringLiteral("manual")},
                                                    {QStringLiteral("user"), QStringLiteral("x")}})
                                          << R"({"mode":"manual","result":"ok"})";
    // A reply without the mode still counts as a success and gives an empty text.
    QTest::newRow("reply without the mode") << true << true << reply({{QStringLiteral("user"), QStringLiteral("x")}})
                                            << R"({"mode":"","result":"ok"})";
    // Unlike setting, getting does not depend on the sign-in and does not request one.
    QTest::newRow("not signed in: asked all the same") << false << true << automatic
                                                       << R"({"mode":"auto","result":"ok"})";
    // The response holds a mode, but after a failed call the event must not carry it.
    QTest::newRow("remote call fails") << true << false << automatic
                                       << R"({"result":"error","errormsg":"CloudService asyncCall faild"})";
}

void TestKPivraSkarnApiHandler::getSynchronizeWorkSpace()
{
    QFETCH(bool, signedIn);
    QFETCH(bool, replyOk);
    QFETCH(RpcResponse, response);
    QFETCH(QString, event);

    m_cloud->setSignedIn(signedIn);
    m_cloud->setReply(QStringLiteral("getRoamingMode"), replyOk, response);
    QSignalSpy calls(m_cloud, &HostCloudService::asyncCallStarted);
    QSignalSpy signIns(m_cloud, &HostCloudService::signInRequested);
    KPivraWebDialog *dialog = openDialog();
    QVERIFY(dialog);

    const QJsonObject result = popuppage::call(dialog, QStringLiteral("skarnjsapi.getSynchronizeWorkSpace"));

    QCOMPARE(calls.count(), 1);
    const QString taskId = calls.at(0).at(0).toString();
    QCOMPARE(calls.at(0).at(1).toString(), QStringLiteral("getRoamingMode"));
    // The remote call takes no arguments, whereas setting sends the mode.
    QCOMPARE(calls.at(0).at(2).toStringList(), QStringList());
    QCOMPARE(result, (QJsonObject{{QStringLiteral("taskId"), taskId}}));
    QCOMPARE(signIns.count(), 0);

    QJsonObject expected = object(event);
    expected.insert(QStringLiteral("taskId"), taskId);
    QTRY_COMPARE(heard(dialog).size(), 1);
    QCOMPARE(heard(dialog).at(0), qMakePair(getEvent, expected));
}

// Requests started before any reply arrives: each event carries the task id of its own request.
void TestKPivraSkarnApiHandler::requestsInFlightToldApartByTaskId()
{
    m_cloud->setSignedIn(true);
    KPivraWebDialog *dialog = openDialog();
    QVERIFY(dialog);
    // The handler is called directly here, as calls through the page might let the event loop run
    // in between. The events still go to this dialog's page.
    auto *api = qobject_cast<KPivraJsApi *>(dialog->browserWidget()->jsApi());
    QVERIFY(api);
    QString method;
    // The lookup by the getter's name yields an object that serves the setter as well.
    auto *handler = qobject_cast<KPivraSkarnApiHandler *>(
        api->findHandler(QStringLiteral("skarnjsapi.getSynchronizeWorkSpace"), &method));
    QVERIFY(handler);

    // Both calls return before the event loop runs again, so neither reply is in yet.
    JsCallContext first{QJsonObject()};
    m_cloud->setReply(QStringLiteral("getRoamingMode"), true, reply({{QStringLiteral("roamingmode"), QStringLiteral("auto")}}));
    handler->getSynchronizeWorkSpace(first);
    JsCallContext second{QJsonObject()};
    // Changes the answer for the same method while the first request is still open. The first
    // event must nevertheless report "auto", so each request has to keep the answer that was set
    // when it started.
    m_cloud->setReply(QStringLiteral("getRoamingMode"), false);
    handler->getSynchronizeWorkSpace(second);
    JsCallContext third{QJsonObject{{QStringLiteral("turnOn"), false}}};
    m_cloud->setReply(QStringLiteral("changeRoamingMode"), true);
    handler->setSynchronizeWorkSpace(third);

    const QString firstId = QString::fromStdString(first.result()["taskId"].asString());
    const QString secondId = QString::fromStdString(second.result()["taskId"].asString());
    const QString thirdId = QString::fromStdString(third.result()["taskId"].asString());
    QVERIFY(!firstId.isEmpty());
    // Compares each pair, since the ids are what keeps the three events apart.
    QVERIFY(firstId != secondId && secondId != thirdId && firstId != thirdId);

    QTRY_COMPARE(heard(dialog).size(), 3);
    // Sorted by task id because the order of arrival is not part of the check. If two events
    // carried the same id, one would replace the other, and the lookup for the missing id would
    // give an empty pair.
    QMap<QString, QPair<QString, QJsonObject>> byTask;
    for (const auto &event : heard(dialog))
        byTask.insert(event.second.value(QStringLiteral("taskId")).toString(), event);
    QCOMPARE(byTask.value(firstId),
             qMakePair(getEvent, object(QStringLiteral(R"({"mode":"auto","result":"ok","taskId":"%1"})").arg(firstId))));
    QCOMPARE(byTask.value(secondId),
             qMakePair(getEvent,
                       object(QStringLiteral(R"({"result":"error","errormsg":"CloudService asyncCall faild","taskId":"%1"})")
                                  .arg(secondId))));
    QCOMPARE(byTask.value(thirdId),
             qMakePair(setEvent, object(QStringLiteral(R"({"result":"ok","taskId":"%1"})").arg(thirdId))));
}

// Without a cloud service no call can start: changing reads as not signed in, asking gets no
// task id.
void TestKPivraSkarnApiHandler::withoutCloudService()
{
    // Takes back the service that init() installed, before the dialog is opened.
    ShellApplication::instance()->setCloudSvrProxy(nullptr);
    m_cloud = nullptr;
    KPivraWebDialog *dialog = openDialog();
    QVERIFY(dialog);

    QCOMPARE(popuppage::call(dialog, QStringLiteral("skarnjsapi.setSynchronizeWorkSpace")), object(R"({"result":"not login"})"));
    // The result is an empty object without even an error text, so a page can recognise this case
    // by the missing task id.
    QCOMPARE(popuppage::call(dialog, QStringLiteral("skarnjsapi.getSynchronizeWorkSpace")), QJsonObject());
    QVERIFY(heard(dialog).isEmpty());
}

KPIVRA_SHELL_TEST_MAIN(TestKPivraSkarnApiHandler)
#include "tst_kpivraskarnapihandler.moc"
