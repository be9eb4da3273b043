/*
 * Triggers happenings on the host side and checks the text a listening page hears: the event name,
 * a space and the payload as compact JSON. popuppage::listen() has to run before the trigger, and
 * popuppage::heard() then returns all that the page has gathered so far. Some triggers call a
 * handler of the dialog directly, while others change the main window or the switches and must
 * find their way to the dialog. How message text becomes a payload is also checked without a
 * dialog, through a table of its own.
 */
#include "bridgetestcase.h"
#include "dialog/kpivrawebdialog.h"
#include "host/shellmainwindow.h"
#include "jsapi/kpivrapageevents.h"
#include "popuppage.h"
#include "shelltestmain.h"

#include <QJsonDocument>
#include <QtTest>

using namespace bridgetest;

// The host happenings that reach a page as events, and only its own page.
class TestKPivraPageEvents : public BridgeTestCase
{
    Q_OBJECT
public:
    TestKPivraPageEvents()
        : BridgeTestCase(QStringLiteral("tst_kpivrapageevents"))
    {
    }

private slots:
    void messages();
    void messagePayload_data();
    void messagePayload();
    void hostEvents_data();
    void hostEvents();
    void eventsStayWithTheirPage();
};

void TestKPivraPageEvents::messages()
{
    KPivraWebDialog *dialog = openDialog();
    QVERIFY(dialog);
    popuppage::listen(dialog, {QStringLiteral("event.kpivra.msgarrive")});

    // Each message becomes one event, in list order. Text that is not a JSON object does not stop
    // the rest: it yields an event with an empty result in its place.
    dialog->onMsgArrive({QStringLiteral(R"({"title":"First","n":1})"), QStringLiteral("plain text"),
                         QStringLiteral(R"({"title":"Third"})")});
    // QJsonObject keeps its keys sorted, so n comes before title here although the message has
    // them the other way round. Expected texts have to be written in that order.
    QCOMPARE(popuppage::heard(dialog), (QStringList{
                                QStringLiteral(R"(event.kpivra.msgarrive {"callstatus":"ok","result":{"n":1,"title":"First"}})"),
                                QStringLiteral(R"(event.kpivra.msgarrive {"callstatus":"ok","result":{}})"),
                                QStringLiteral(R"(event.kpivra.msgarrive {"callstatus":"ok","result":{"title":"Third"}})"),
                            }));
    // Collected once per onMsgArrive() call with the number of messages, whereas the notifyMsgToJs
    // record is written once per message.
    QCOMPARE(eventsNamed(QStringLiteral("ktovi_pivra_msgtojs")),
             QStringList{QStringLiteral("ktovi_pivra_msgtojs count=3 pb=1000")});
    QCOMPARE(recordsOf(QStringLiteral("KPivraJsApi::notifyMsgToJs")).size(), 3);

    // An empty list: no event, still counted.
    clearOutputs();
    dialog->onMsgArrive({});
    // clearOutputs() does not touch what the page has heard, so the three earlier events are still
    // there, and a count that stays at 3 means that nothing new arrived.
    QCOMPARE(popuppage::heard(dialog).size(), 3);
    QCOMPARE(eventsNamed(QStringLiteral("ktovi_pivra_msgtojs")),
             QStringList{QStringLiteral("ktovi_pivra_msgtojs count=0 pb=1000")});
}

void TestKPivraPageEvents::hostEvents_data()
{
    // Every lambda has a type of its own, so each row wraps its lambda in HostAction to match the
    // column. All actions take the same three arguments and leave those they do not need unnamed.
    QTest::addColumn<HostAction>("action");
    QTest::addColumn<QString>("expected");

    // The old name is empty because this is the first tab the test adds.
    QTest::newRow("tab change")
        << HostAction([](ShellMainWindow *window, KPivraWebDialog *, HostSwitchSettings *) {
               window->addTab(QStringLiteral("Sheet"), QStringLiteral("et"));
           })
        << R"(event.kpivra.tabchange {"callstatus":"ok","newTabName":"et","oldTabName":""})";
    // The event number is that of the Qt event behind the change: 13 is QEvent::Move, and 14 in
    // the next row is QEvent::Resize.
    QTest::newRow("main window moved")
        << HostAction([](ShellMainWindow *window, KPivraWebDialog *, HostSwitchSettings *) {
               window->move(window->pos() + QPoint(5, 5));
           })
        << R"(event.kpivra.geometrychange {"callstatus":"ok","event":13})";
    QTest::newRow("main window resized")
        << HostAction([](ShellMainWindow *window, KPivraWebDialog *, HostSwitchSettings *) {
               window->resize(window->size() + QSize(10, 10));
           })
        << R"(event.kpivra.geometrychange {"callstatus":"ok","event":14})";
    QTest::newRow("main window hidden")
        << HostAction([](ShellMainWindow *window, KPivraWebDialog *, HostSwitchSettings *) {
               window->hide();
           })
        << R"(event.kpivra.mainwindowhide {"callstatus":"ok"})";
    // The states are Qt::WindowState values: from 0, no state, to 2, maximised.
    QTest::newRow("main window maximised")
        << HostAction([](ShellMainWindow *window, KPivraWebDialog *, HostSwitchSettings *) {
               window->showMaximized();
           })
        << R"(event.kpivra.windowstatechange {"callstatus":"ok","newState":2,"oldState":0})";
    QTest::newRow("remote switches changed")
        << HostAction([](ShellMainWindow *, KPivraWebDialog *, HostSwitchSettings *switches) {
               switches->setSwitch(QStringLiteral("feature"), true);
           })
        << R"(event.kpivra.switchstatechange {"callstatus":"ok"})";
    // 4294967296 is 2 to the power of 32, one more than 32 bits can hold, so a module id narrowed
    // on its way to the page would arrive as 0. The project id is the first argument, though it
    // comes last in the sorted payload.
    QTest::newRow("configuration centre")
        << HostAction([](ShellMainWindow *, KPivraWebDialog *dialog, HostSwitchSettings *) {
               dialog->onCfxConfigurationChange(1988, 4294967296LL);
           })
        << R"(event.kpivra.cfxconfigurationchange {"callstatus":"ok","moduleId":4294967296,"projectId":1988})";
    // This text is passed on as a string, with its quotes escaped, and is not parsed into an
    // object as the text of a message is.
    QTest::newRow("recommendation action")
        << HostAction([](ShellMainWindow *, KPivraWebDialog *dialog, HostSwitchSettings *) {
               dialog->onNotifyGeneralRecommendActionMsg(QStringLiteral(R"({"a":"b"})"));
           })
        << R"(event.kpivra.notifygeneralrecommendactionmsg {"acitonMsg":"{\"a\":\"b\"}","callstatus":"ok"})";
    // sendEvent() delivers at once and does not take ownership, so the event can live on the
    // stack.
    QTest::newRow("mouse left the dialog")
        << HostAction([](ShellMainWindow *, KPivraWebDialog *dialog, HostSwitchSettings *) {
               QEvent leave(QEvent::Leave);
               QCoreApplication::sendEvent(dialog, &leave);
           })
        << R"(event.kpivra.notifymouseleave {"callstatus":"ok","mouseleave":true})";
    // The whole text is matched, so a callstatus added to this payload would fail the row.
    QTest::newRow("guide login finished: no status")
        << HostAction([](ShellMainWindow *, KPivraWebDialog *dialog, HostSwitchSettings *) {
               dialog->onNotifyGuideLoginFinished(QStringLiteral("login"), QStringLiteral("cancelled"));
           })
        << R"(event.kpivra.loginbarclosereason {"action":"login","reason":"cancelled"})";
}

void TestKPivraPageEvents::hostEvents()
{
    QFETCH(HostAction, action);
    QFETCH(QString, expected);

    KPivraWebDialog *dialog = openDialog();
    QVERIFY(dialog);
    // Subscribes to the events of all rows at once; a row for a further event needs its name added
    // here, or the page will not hear it.
    popuppage::listen(dialog, {QStringLiteral("event.kpivra.tabchange"), QStringLiteral("event.kpivra.mainwindowhide"),
                    QStringLiteral("event.kpivra.windowstatechange"), QStringLiteral("event.kpivra.geometrychange"),
                    QStringLiteral("event.kpivra.switchstatechange"), QStringLiteral("event.kpivra.cfxconfigurationchange"),
                    QStringLiteral("event.kpivra.notifygeneralrecommendactionmsg"),
                    QStringLiteral("event.kpivra.notifymouseleave"), QStringLiteral("event.kpivra.loginbarclosereason")});
    action(m_window.get(), dialog, &m_switches);
    // Waits because an event may reach the page only after the action has returned. It looks for
    // the expected text among all those heard, since one action can cause several events:
    // maximising, for instance, can resize the window too.
    QTRY_VERIFY2(popuppage::heard(dialog).contains(expected), qPrintable(popuppage::heard(dialog).join(QLatin1Char('\n'))));
}

void TestKPivraPageEvents::eventsStayWithTheirPage()
{
    KPivraWebDialog *first = openDialog();
    KPivraWebDialog *second = openDialog();
    QVERIFY(first && second);
    popuppage::listen(first, {QStringLiteral("event.kpivra.msgarrive")});
    // The second page listens for the same event, so its silence below cannot come from a missing
    // subscription.
    popuppage::listen(second, {QStringLiteral("event.kpivra.msgarrive")});

    first->onMsgArrive({QStringLiteral(R"({"for":"first"})")});
    QCOMPARE(popuppage::heard(first).size(), 1);
    QCOMPARE(popuppage::heard(second), QStringList());
}

void TestKPivraPageEvents::messagePayload_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("result"); // JSON

    QTest::newRow("object") << R"({"title":"First","n":1})" << R"({"n":1,"title":"First"})";
    QTest::newRow("plain text") << "plain text" << "{}";
    // Valid JSON is not enough: the outermost value has to be an object, and the object inside the
    // array is not picked out.
    QTest::newRow("array of objects") << R"([{"title":"First"}])" << "{}";
    // Text after the object makes the whole message invalid JSON, so the leading part is dropped
    // as well.
    QTest::newRow("object with text after it") << R"({"title":"First"} and more)" << "{}";
    QTest::newRow("empty") << "" << "{}";
}

void TestKPivraPageEvents::messagePayload()
{
    QFETCH(QString, message);
    QFETCH(QString, result);

    // The callstatus is ok even for text that cannot be parsed; a page sees only the empty result.
    // Objects are compared here rather than text, so the order of keys in a row does not matter.
    QCOMPARE(KPivraPageEvents::messagePayload(message),
             (QJsonObject{{QStringLiteral("callstatus"), QStringLiteral("ok")},
                          {QStringLiteral("result"), QJsonDocument::fromJson(result.toUtf8()).object()}}));
}

KPIVRA_SHELL_TEST_MAIN(TestKPivraPageEvents)
#include "tst_kpivrapageevents.moc"
