/*
 * Drives the bridge between page scripts and host objects from both ends. Most tests open a
 * browser on a page from a local server, run JavaScript in its main frame and compare what comes
 * back. TestBridge and its two TestHandler namespaces answer with their own name under "served",
 * which makes the routing visible. openBrowser has to connect to creatingApi before it loads the
 * first page, because that connection supplies the bridge. dispatch does without a browser and
 * puts a RecordingRunner where the page would be. The browser and bridge are held as QPointers, so
 * a test can see that they are gone.
 */
#include "host/jsapihandler.h"
#include "host/jsbridgeobject.h"
#include "host/jscallcontext.h"
#include "host/jseventbroadcaster.h"
#include "host/shellbrowsercreator.h"
#include "host/shellbrowserfactory.h"
#include "host/shellbrowserwidget.h"
#include "host/webviewcontainer.h"
#include "pagecall.h"
#include "pages/pageserver.h"
#include "refhost/runtime/jspageprotocol.h"
#include "shelltestmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QWebFrame>
#include <QtTest>

#include <memory>
#include <stdexcept>

// QtTest columns need a registered metatype; everyPageGetsTheBridge_data has a column of this
// type.
Q_DECLARE_METATYPE(ShellBrowserType)

namespace {

// QJsonObject keeps its keys sorted, so the text does not depend on the order in which the page
// wrote them. The expected strings in the data tables rely on that.
QString json(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Writes which object and method served a call.
void served(JsCallContext &context, const QObject *by, const char *method)
{
    context.result()["served"] = by->objectName().toStdString() + '.' + method;
}

// A namespace of page methods.
class TestHandler : public JsApiHandler
{
    Q_OBJECT
public:
    TestHandler(const QString &name, JsBridgeObject *bridge)
        : JsApiHandler(bridge, bridge)
    {
        // served() writes the object name as its prefix, so the name has to equal the key given to
        // setHandler or the routing rows compare the wrong text.
        setObjectName(name);
    }

public slots:
    // Both namespaces have this method, so the prefix in the answer tells which handler was
    // picked.
    void isModal(JsCallContext &context) { served(context, this, "isModal"); }
    // Named like the last part of the longer namespace: the call "kpivra.util" can be answered by
    // this method of "kpivra", although a namespace of that name exists too.
    void util(JsCallContext &context) { served(context, this, "util"); }
    // Sends the page an event through the handler's bridge object.
    void announce(JsCallContext &context)
    {
        // The event goes out while the method is still running, so a page that has the result has
        // the event as well. handlerEventsThroughItsBridge reads it without waiting.
        jsObject()->eventHandler()->broadcastEventToCurrentWebview(objectName() + QLatin1String(".announced"),
                                                                 QStringLiteral("{\"from\":\"handler\"}"));
        served(context, this, "announce");
    }
};

// The page's bridge: a few methods, slots that are no page methods, and two namespaces.
class TestBridge : public JsBridgeObject
{
    Q_OBJECT
public:
    TestBridge(QObject *parent, JsApiRunner *runner)
        : JsBridgeObject(parent, runner)
    {
        setObjectName(QStringLiteral("bridge"));
    }

    // Registers two namespaces of which one begins with the other's name, the case in which a
    // router has to choose the longer match.
    void initHandlers() override
    {
        ++initCount;
        setHandler(QStringLiteral("kpivra"), new TestHandler(QStringLiteral("kpivra"), this));
        setHandler(QStringLiteral("kpivra.util"), new TestHandler(QStringLiteral("kpivra.util"), this));
        JsBridgeObject::initHandlers();
    }

    // Runs of initHandlers; has to stay at 1 when the browser goes on to another page.
    int initCount = 0;
    // Runs on from call to call and is never reset, so three tickTwice calls on one bridge answer
    // 2, 4 and 6.
    int ticks = 0;
    // Set by openBrowser to the browser widget; stays null in dispatch, which builds its bridge by
    // itself.
    QWidget *viewToDelete = nullptr;

public slots:
    // The arguments as this side read them.
    void echo(JsCallContext &context)
    {
        served(context, this, "echo");
        // Sent as text inside the result, so the test sees what the host parsed and not an object
        // converted once more on the way back.
        context.result()["arguments"] = json(context.arguments()).toStdString();
        // A string of its own for textArrivesAsData. Without a "text" argument, or with one that
        // is no string, it is empty.
        context.result()["text"] = context.arguments().value(QStringLiteral("text")).toString().toStdString();
    }
    // Leaves the result untouched; the page still has to get an empty object and not nothing.
    void silent(JsCallContext &) {}
    // Sends the event "tick" twice, then answers with the last tick's number.
    void tickTwice(JsCallContext &context)
    {
        // The counter goes up before it is sent: the first call sends 1 and 2 and answers 2, so
        // the result repeats the number of the last event.
        for (int i = 0; i < 2; ++i)
            eventHandler()->broadcastEventToCurrentWebview(QStringLiteral("tick"),
                                                           QStringLiteral("{\"n\":%1}").arg(++ticks));
        context.result()["n"] = ticks;
    }
    // A public slot, but without the call context as its parameter; routing expects such a slot to
    // be unknown to the page.
    void withText(const QString &) {}
    // The page is told "method failed", not the exception's own text, and the exception must not
    // leave the event loop.
    void fail(JsCallContext &) { throw std::runtime_error("failed"); }
    // Deletes the view whose page is calling.
    void closeView(JsCallContext &context)
    {
        delete viewToDelete;
        served(context, this, "closeView");
    }

private slots:
    // Has the signature of a page method, so its private access is what must keep it out of reach.
    void hidden(JsCallContext &context) { served(context, this, "hidden"); }
};

// Takes what a bridge sends, as text, in place of a page.
class RecordingRunner : public JsApiRunner
{
public:
    // Puts id and JSON into one string, such as "7 {}", so a single comparison shows both the
    // right callback and the right result.
    void deliverResult(int callbackId, const QString &resultJson) override
    {
        results << QString::number(callbackId) + QLatin1Char(' ') + resultJson;
    }
    void dispatchEvent(const QString &name, const QString &payloadJson) override
    {
        events << name + QLatin1Char(' ') + payloadJson;
    }

    QStringList results;
    QStringList events;
};

// JavaScript string literal of a test's text (JSON, with the two separators that JSON allows
// in strings and this JavaScript does not escaped).
QString literal(const QString &text)
{
    // The text is wrapped in an array and the brackets are cut off again, which leaves a quoted
    // and escaped string: a"b becomes ["a\"b"] and then "a\"b". The separators are replaced last,
    // because the raw characters would end the line inside a JavaScript literal.
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact))
        .mid(1)
        .chopped(1)
        .replace(QChar(0x2028), QLatin1String("\\u2028"))
        .replace(QChar(0x2029), QLatin1String("\\u2029"));
}

} // namespace

// QtTest calls the private slots in this order and feeds each test from the function with its name
// and "_data". init and cleanup run around every data row, so rows share no browser.
class TestJsRuntime : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void routing_data();
    void routing();
    void arguments_data();
    void arguments();
    void dispatch_data();
    void dispatch();
    void promiseOfAnObject();
    void textArrivesAsData_data();
    void textArrivesAsData();
    void events_data();
    void events();
    void handlerEventsThroughItsBridge();
    void listenerRemoval();
    void resultsAndEventsInOrder();
    void mainFrameOnly();
    void everyPageGetsTheBridge_data();
    void everyPageGetsTheBridge();
    void gateDeletedByThePage();
    void methodDeletesItsOwnView();
    void clientAndRuntimeAgree();

private:
    void writePage(const QString &name, const QByteArray &html);
    QString pageUrl(const QString &name) const;
    // A browser whose pages are served by a TestBridge, with `page` loaded.
    bool openBrowser(const QString &page = QStringLiteral("page.html"),
                     ShellBrowserType type = ShellBrowserType::Custom);
    bool load(const QString &page);
    // Valid only after openBrowser has set m_browser and while that view lives.
    QWebFrame *frame() const { return pagecall::mainFrame(m_browser->webViewContainer()->webView()); }
    // Returns the value of the script's last expression at once. A promise is not waited for; use
    // pagecall::call or pagecall::settle for that.
    QVariant js(const QString &script) const { return frame()->evaluateJavaScript(script); }

    QTemporaryDir m_pageDir;
    std::unique_ptr<PageServer> m_server;
    std::unique_ptr<QWidget> m_parent;
    std::unique_ptr<ShellBrowserCreator> m_creator;
    // Not owned here. Becomes null when the widget is deleted, which methodDeletesItsOwnView waits
    // for.
    QPointer<ShellBrowserWidget> m_browser;
    QPointer<TestBridge> m_bridge;
};

void TestJsRuntime::initTestCase()
{
    writePage(QStringLiteral("page.html"), "<p>page</p>");
    writePage(QStringLiteral("second.html"), "<p>second</p>");
    writePage(QStringLiteral("frames.html"), "<p>outer</p><iframe src='inner.html'></iframe>");
    writePage(QStringLiteral("inner.html"), "<p>inner</p>");
    m_server = std::make_unique<PageServer>(m_pageDir.path());
    QString error;
    // Port 0 asks for a free port, so runs side by side do not collide; pageUrl gets the address
    // from baseUrl.
    QVERIFY2(m_server->listen(0, &error), qPrintable(error));
}

void TestJsRuntime::init()
{
    m_parent = std::make_unique<QWidget>();
    m_creator = std::make_unique<ShellBrowserCreator>();
}

void TestJsRuntime::cleanup()
{
    // Undoes init in reverse order. QtTest calls this after a failed test too.
    m_creator.reset();
    m_parent.reset();
}

void TestJsRuntime::writePage(const QString &name, const QByteArray &html)
{
    // The file is closed, and so written out, when it goes out of scope. A failing QVERIFY leaves
    // this helper only, but the test run is still marked as failed.
    QFile file(m_pageDir.filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(html);
}

QString TestJsRuntime::pageUrl(const QString &name) const
{
    return m_server->baseUrl().toString() + QLatin1Char('/') + name;
}

bool TestJsRuntime::openBrowser(const QString &page, ShellBrowserType type)
{
    // The spy is in place before creation starts. Its wait() counts only signals that come while
    // it is waiting, so creation has to finish through the event loop.
    QSignalSpy created(m_creator.get(), &ShellBrowserCreator::createSucceeded);
    if (!createShellBrowserWidget(m_parent.get(), m_creator.get(), type, QStringLiteral("id"),
                                  QStringLiteral("name"), 0)
        || !created.wait(10000)) {
        return false;
    }
    m_browser = created.at(0).at(0).value<ShellBrowserWidget *>();
    // The lambda answers through its out parameter. The container is both the bridge's parent and
    // its runner, so the bridge cannot outlive the container that delivers its results.
    connect(m_browser, &ShellBrowserWidget::creatingApi, this, [this](WebViewContainer *container, QObject **api) {
        m_bridge = new TestBridge(container, container);
        m_bridge->viewToDelete = m_browser;
        *api = m_bridge;
    });
    return load(page);
}

bool TestJsRuntime::load(const QString &page)
{
    // The spy comes before the URL, so a quick load is not missed. A load that ends with false
    // counts as a failure just like one that does not end within ten seconds.
    QSignalSpy finished(m_browser, &ShellBrowserWidget::loadFinished);
    m_browser->setStartupUrl(pageUrl(page));
    return finished.wait(10000) && finished.at(0).at(0).toBool();
}

void TestJsRuntime::routing_data()
{
    QTest::addColumn<QString>("callName");
    QTest::addColumn<QString>("servedBy"); // empty: unknown method

    QTest::newRow("bare name: the bridge") << "echo" << "bridge.echo";
    QTest::newRow("namespace") << "kpivra.isModal" << "kpivra.isModal";
    // "kpivra" and "kpivra.util" both match the start of this name; the longer one has to take it,
    // leaving "isModal" as the method.
    QTest::newRow("longest namespace wins") << "kpivra.util.isModal" << "kpivra.util.isModal";
    QTest::newRow("a namespace's name as a method of the shorter one") << "kpivra.util" << "kpivra.util";
    // echo exists on the bridge but on neither handler, so an answer here would mean that the
    // router tried again with a shorter prefix.
    QTest::newRow("no fallback to a shorter namespace") << "kpivra.util.echo" << "";
    QTest::newRow("unregistered namespace") << "nosuch.echo" << "";
    QTest::newRow("handler method without its namespace") << "isModal" << "";
    QTest::newRow("unknown name") << "nosuch" << "";
    QTest::newRow("letter case counts") << "Echo" << "";
    QTest::newRow("empty name") << "" << "";
    QTest::newRow("namespace and dot only") << "kpivra." << "";
    // deleteLater is inherited from QObject. If it were callable, a page could delete the host's
    // own objects.
    QTest::newRow("QObject slot") << "deleteLater" << "";
    QTest::newRow("QObject slot of a handler") << "kpivra.util.deleteLater" << "";
    QTest::newRow("signal") << "destroyed" << "";
    QTest::newRow("slot with another signature") << "withText" << "";
    QTest::newRow("private slot") << "hidden" << "";
    // The function that dispatch calls directly to start a call; it must not be a call's target as
    // well.
    QTest::newRow("runtime entry point") << "queueJSAsynCall" << "";
}

void TestJsRuntime::routing()
{
    QFETCH(QString, callName);
    QFETCH(QString, servedBy);

    QVERIFY(openBrowser());
    const QJsonObject result = pagecall::call(frame(), callName);
    const QJsonObject unknown{{QStringLiteral("callstatus"), QStringLiteral("error")},
                              {QStringLiteral("errormsg"), QStringLiteral("unknown method")}};
    // An unknown name is compared as a whole object, so a stray "served" key would fail the row
    // too.
    if (servedBy.isEmpty())
        QCOMPARE(result, unknown);
    else
        QCOMPARE(result.value(QStringLiteral("served")).toString(), servedBy);
    // Whatever the page asked for, the host and its objects are still there.
    QVERIFY(m_bridge);
    QVERIFY(m_bridge->findChild<TestHandler *>());
}

void TestJsRuntime::arguments_data()
{
    QTest::addColumn<QString>("arguments"); // JavaScript expression given to kpivra.call
    QTest::addColumn<QString>("received");  // as the method saw them; empty: malformed

    QTest::newRow("object") << "{width: 300, name: 'x', on: true, list: [1], sub: {a: null}}"
                            << R"({"list":[1],"name":"x","on":true,"sub":{"a":null},"width":300})";
    // undefined and null both mean no arguments, and the method then sees an empty object.
    QTest::newRow("none") << "undefined" << "{}";
    QTest::newRow("null") << "null" << "{}";
    QTest::newRow("number") << "5" << "";
    // The text is valid JSON for an object, yet it is refused: a string is not parsed into
    // arguments.
    QTest::newRow("text") << "'{\"a\": 1}'" << "";
    QTest::newRow("array") << "[1, 2]" << "";
    // JSON.stringify gives undefined for a function just as for undefined itself. This row keeps
    // the two apart: one is refused, the other becomes "{}".
    QTest::newRow("function") << "function () {}" << "";
}

void TestJsRuntime::arguments()
{
    QFETCH(QString, arguments);
    QFETCH(QString, received);

    QVERIFY(openBrowser());
    // The column is pasted into the page's script as an expression, so quotes in it belong to
    // JavaScript.
    const QJsonObject result = pagecall::call(frame(), QStringLiteral("echo"), arguments);
    // The whole object is compared, which also shows that echo did not run: it would have added
    // "served".
    if (received.isEmpty()) {
        QCOMPARE(result, (QJsonObject{{QStringLiteral("callstatus"), QStringLiteral("error")},
                                      {QStringLiteral("errormsg"), QStringLiteral("malformed arguments")}}));
    } else {
        QCOMPARE(result.value(QStringLiteral("arguments")).toString(), received);
    }
}

void TestJsRuntime::textArrivesAsData_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("quotes") << QStringLiteral("\"double\" and 'single'");
    // Contains a backslash followed by u0041 as plain characters. Unescaping once too often would
    // turn them into the letter A.
    QTest::newRow("backslashes") << QStringLiteral("a\\b\\\\c\\u0041\\");
    QTest::newRow("script end tag") << QStringLiteral("</script><script>window.__ran = 1</script>");
    QTest::newRow("string breakout") << QStringLiteral("\"); window.__ran = 1; (\"");
    QTest::newRow("line and paragraph separators") << QString::fromUtf16(u"a\u2028b\u2029c");
    QTest::newRow("control characters") << QString::fromUtf16(u"tab\tnl\ncr\rnul\u0000end");
    // The first character takes two UTF-16 units in a QString, so a step that cuts or converts
    // single units would damage it.
    QTest::newRow("beyond the basic plane") << QString::fromUtf16(u"\U0001F600 \u00e9");
}

// Text from the page comes back unchanged, and nothing in it runs.
void TestJsRuntime::textArrivesAsData()
{
    QFETCH(QString, text);

    QVERIFY(openBrowser());
    // The text is first stored in a page variable, so the call passes a string value and the
    // test's own escaping has no part in it.
    js(QStringLiteral("window.__sent = {t: %1};").arg(literal(text)));
    const QJsonObject result = pagecall::call(frame(), QStringLiteral("echo"), QStringLiteral("{text: __sent.t}"));
    QCOMPARE(result.value(QStringLiteral("text")).toString(), text);
    // Some rows would set __ran if their text were run as script.
    QCOMPARE(js(QStringLiteral("typeof window.__ran")).toString(), QStringLiteral("undefined"));
}

void TestJsRuntime::dispatch_data()
{
    QTest::addColumn<QString>("callName");
    QTest::addColumn<QString>("arguments"); // JSON text as a page may hand it to the gate
    QTest::addColumn<QString>("delivered");

    // 7 is the callback id that dispatch passes in; RecordingRunner puts it before the JSON.
    const QString malformed = QStringLiteral(R"(7 {"callstatus":"error","errormsg":"malformed arguments"})");
    QTest::newRow("method result") << "echo" << R"({"text":"t"})"
                                   << R"(7 {"arguments":"{\"text\":\"t\"}","served":"bridge.echo","text":"t"})";
    QTest::newRow("no result key: empty object") << "silent" << "{}" << "7 {}";
    QTest::newRow("throwing method") << "fail" << "{}" << R"(7 {"callstatus":"error","errormsg":"method failed"})";
    QTest::newRow("unparsable arguments") << "echo" << "{width: 3" << malformed;
    // Empty text is not a short form for no arguments at this level; "{}" is.
    QTest::newRow("empty arguments text") << "echo" << "" << malformed;
    QTest::newRow("array") << "echo" << "[1]" << malformed;
    // Both the name and the arguments are bad here, and the answer names the method: the name is
    // looked up before the arguments are parsed.
    QTest::newRow("unknown name before its arguments")
        << "nosuch" << "]" << R"(7 {"callstatus":"error","errormsg":"unknown method"})";
}

// A call runs from the event loop, never inside the page's script, and its result goes to its
// own callback.
void TestJsRuntime::dispatch()
{
    QFETCH(QString, callName);
    QFETCH(QString, arguments);
    QFETCH(QString, delivered);

    RecordingRunner runner;
    // The runner is declared first and so outlives the bridge that holds a pointer to it.
    TestBridge bridge(nullptr, &runner);
    bridge.queueJSAsynCall(callName, arguments, 7);
    // Checked before the event loop has run, so a method called directly inside queueJSAsynCall
    // would already have left a result.
    QVERIFY(runner.results.isEmpty());
    QTRY_COMPARE(runner.results, QStringList{delivered});
    QVERIFY(runner.events.isEmpty());
}

void TestJsRuntime::promiseOfAnObject()
{
    QVERIFY(openBrowser());
    QCOMPARE(js(QStringLiteral("kpivra.call('silent') instanceof Promise")).toBool(), true);
    // typeof alone would also say "object" for null; instanceof Object holds only for an object
    // made in the page's own script context.
    const QJsonObject settled = pagecall::settle(
        frame(), QStringLiteral("kpivra.call('echo', {text: 'x'}).then(function (r) {"
                                "  return [typeof r, r instanceof Object, r.text, r.served]; })"));
    QCOMPARE(settled.value(QStringLiteral("value")).toArray(),
             (QJsonArray{QStringLiteral("object"), true, QStringLiteral("x"), QStringLiteral("bridge.echo")}));
    QCOMPARE(pagecall::call(frame(), QStringLiteral("silent")), QJsonObject());
}

void TestJsRuntime::events_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("payload");
    QTest::addColumn<QString>("detail"); // JSON.stringify of the event's detail

    const QString message = QStringLiteral(R"({"callstatus":"ok","result":{"title":"Hi"}})");
    QTest::newRow("object payload") << "event.kpivra.msgarrive" << message << message;
    const QString quoted = QStringLiteral(R"({"t":"a \"q\" \\ b 'c'"})");
    QTest::newRow("quotes and backslashes") << "event.kpivra.msgarrive" << quoted << quoted;
    const QString tag = QStringLiteral(R"({"t":"</script><script>window.__ran = 1</script>"})");
    QTest::newRow("script end tag") << "event.kpivra.msgarrive" << tag << tag;
    const QString separators = QString::fromUtf16(u"{\"t\":\"a\u2028b\u2029c\"}");
    QTest::newRow("line and paragraph separators") << "event.kpivra.msgarrive" << separators << separators;
    QTest::newRow("name with quotes") << R"(ev"'); window.__ran = 1; //)" << "{}" << "{}";
    QTest::newRow("name with a line separator") << QString::fromUtf16(u"a\u2028window.__ran = 1") << "[]" << "[]";
    // Text that does not parse is handed on as a string, so JSON.stringify puts quotes around it
    // in the expected detail.
    QTest::newRow("payload that is no JSON: the text")
        << "event.kpivra.msgarrive" << R"('); window.__ran = 1; //)" << R"("'); window.__ran = 1; //")";
}

// Events are CustomEvents on window, with the payload parsed as their detail; neither name nor
// payload is ever run.
void TestJsRuntime::events()
{
    QFETCH(QString, name);
    QFETCH(QString, payload);
    QFETCH(QString, detail);

    QVERIFY(openBrowser());
    // arg() fills both places with the same literal. The kpivra.on listener is added first, so its
    // entry is expected before that of the plain window listener.
    js(QStringLiteral("window.__events = [];"
                      "kpivra.on(%1, function (d) { __events.push(JSON.stringify(d)); });"
                      "window.addEventListener(%1, function (e) {"
                      "  __events.push((e instanceof CustomEvent) + ' ' + e.type); });")
           .arg(literal(name)));
    m_bridge->eventHandler()->broadcastEventToCurrentWebview(name, payload);
    // Read straight after the broadcast: the event has to reach the listeners before
    // broadcastEventToCurrentWebview returns.
    QCOMPARE(js(QStringLiteral("JSON.stringify(__events)")).toString(),
             QString::fromUtf8(QJsonDocument(QJsonArray{detail, QStringLiteral("true ") + name})
                                   .toJson(QJsonDocument::Compact)));
    QCOMPARE(js(QStringLiteral("typeof window.__ran")).toString(), QStringLiteral("undefined"));
}

void TestJsRuntime::handlerEventsThroughItsBridge()
{
    QVERIFY(openBrowser());
    js(QStringLiteral("window.__detail = null;"
                      "kpivra.on('kpivra.util.announced', function (d) { __detail = d; });"));
    QCOMPARE(pagecall::call(frame(), QStringLiteral("kpivra.util.announce")).value(QStringLiteral("served")),
             QJsonValue(QStringLiteral("kpivra.util.announce")));
    QCOMPARE(js(QStringLiteral("JSON.stringify(__detail)")).toString(), QStringLiteral(R"({"from":"handler"})"));
}

void TestJsRuntime::listenerRemoval()
{
    QVERIFY(openBrowser());
    // kpivra.on returns a function that takes back that one listener; the second listener for the
    // same event has to stay.
    js(QStringLiteral("window.__heard = [];"
                      "var stop = kpivra.on('ping', function () { __heard.push('removed'); });"
                      "kpivra.on('ping', function () { __heard.push('kept'); });"
                      "stop();"));
    m_bridge->eventHandler()->broadcastEventToCurrentWebview(QStringLiteral("ping"), QStringLiteral("{}"));
    QCOMPARE(js(QStringLiteral("__heard.join()")).toString(), QStringLiteral("kept"));
}

// Each call's events reach the page before its result, and every call's before the next one's.
void TestJsRuntime::resultsAndEventsInOrder()
{
    QVERIFY(openBrowser());
    js(QStringLiteral("window.__order = [];"
                      "kpivra.on('tick', function (d) { __order.push('event ' + d.n); });"
                      "for (var i = 0; i < 3; ++i)"
                      "  kpivra.call('tickTwice').then(function (r) { __order.push('result ' + r.n); });"));
    // Three calls with two events and one result each make nine entries. They are started in one
    // script, so all three are waiting before the first one runs.
    QTRY_COMPARE(js(QStringLiteral("__order.length")).toInt(), 9);
    QCOMPARE(js(QStringLiteral("__order.join()")).toString(),
             QStringLiteral("event 1,event 2,result 2,event 3,event 4,result 4,event 5,event 6,result 6"));
}

void TestJsRuntime::mainFrameOnly()
{
    QVERIFY(openBrowser(QStringLiteral("frames.html")));
    // The frame and its text may come later than the outer page's load signal, so both are polled
    // for.
    QTRY_COMPARE(frame()->childFrames().size(), 1);
    QWebFrame *inner = frame()->childFrames().constFirst();
    QTRY_COMPARE(inner->evaluateJavaScript(QStringLiteral("document.body && document.body.textContent")).toString(),
                 QStringLiteral("inner"));

    const QString probe = QStringLiteral("[typeof window.kpivra, typeof window[%1]].join()")
                              .arg(literal(QLatin1String(jspageprotocol::gateObject)));
    QCOMPARE(inner->evaluateJavaScript(probe).toString(), QStringLiteral("undefined,undefined"));
    // The same probe finds both objects in the main frame, which proves that "undefined" in the
    // inner frame is not caused by a wrong name.
    QCOMPARE(js(probe).toString(), QStringLiteral("object,object"));
}

void TestJsRuntime::everyPageGetsTheBridge_data()
{
    QTest::addColumn<ShellBrowserType>("type");
    QTest::newRow("Qt WebKit") << ShellBrowserType::Custom;
    QTest::newRow("off-screen") << ShellBrowserType::CustomOsr;
}

void TestJsRuntime::everyPageGetsTheBridge()
{
    QFETCH(ShellBrowserType, type);

    QVERIFY(openBrowser(QStringLiteral("page.html"), type));
    QCOMPARE(m_browser->jsApi(), m_bridge.data());
    QCOMPARE(m_browser->webViewContainer()->jsBridge(), m_bridge.data());
    QCOMPARE(pagecall::call(frame(), QStringLiteral("echo")).value(QStringLiteral("served")),
             QJsonValue(QStringLiteral("bridge.echo")));
    QVERIFY(load(QStringLiteral("second.html")));
    QCOMPARE(js(QStringLiteral("document.body.textContent")).toString(), QStringLiteral("second"));
    QCOMPARE(pagecall::call(frame(), QStringLiteral("kpivra.util.isModal")).value(QStringLiteral("served")),
             QJsonValue(QStringLiteral("kpivra.util.isModal")));
    // Two pages were loaded, but the handlers were set up once: the bridge belongs to the browser
    // and not to the page.
    QCOMPARE(m_bridge->initCount, 1);
}

// Deleting its gate is the one thing a page can do to it; that page loses its calls, the next
// page gets a new gate.
void TestJsRuntime::gateDeletedByThePage()
{
    QVERIFY(openBrowser());
    js(QStringLiteral("window[%1].deleteLater();").arg(literal(QLatin1String(jspageprotocol::gateObject))));
    // deleteLater takes effect later, so each try makes a new call until one settles with an
    // error.
    QTRY_VERIFY(pagecall::settle(frame(), QStringLiteral("kpivra.call('echo')")).contains(QStringLiteral("error")));
    QVERIFY(m_bridge);

    QVERIFY(load(QStringLiteral("second.html")));
    QCOMPARE(pagecall::call(frame(), QStringLiteral("echo")).value(QStringLiteral("served")),
             QJsonValue(QStringLiteral("bridge.echo")));
}

void TestJsRuntime::methodDeletesItsOwnView()
{
    QVERIFY(openBrowser());
    // The promise is ignored, since its page is gone before it could settle.
    js(QStringLiteral("kpivra.call('closeView');"));
    QTRY_VERIFY(!m_browser);
    QVERIFY(!m_bridge);
    // Lets events still queued for the deleted view run, so that trouble with them shows in this
    // test and not in the next.
    QCoreApplication::processEvents();
}

// The names the runtime uses are the ones the client script defines.
void TestJsRuntime::clientAndRuntimeAgree()
{
    QVERIFY(openBrowser());
    const QString gate = literal(QLatin1String(jspageprotocol::gateObject));
    QCOMPARE(js(QStringLiteral("typeof window[%1].call").arg(gate)).toString(), QStringLiteral("function"));
    // QtWebKit shows a signal to scripts as an object with a connect function; a misspelt signal
    // name would make this expression throw.
    QCOMPARE(js(QStringLiteral("[typeof window[%1].resultSent.connect, typeof window[%1].eventSent.connect].join()")
                    .arg(gate))
                 .toString(),
             QStringLiteral("function,function"));
}

KPIVRA_SHELL_TEST_MAIN(TestJsRuntime)
#include "tst_jsruntime.moc"
