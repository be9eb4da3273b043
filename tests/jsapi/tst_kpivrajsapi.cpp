#include "bridgetestcase.h"
#include "core/kpivra.h"
#include "dialog/kpivrawebdialog.h"
#include "handlers/kpivraskarnapihandler.h"
#include "handlers/kpivrautilapihandler.h"
#include "host/hostcloudservice.h"
#include "host/jscallcontext.h"
#include "host/shellapplication.h"
#include "host/shellbrowserwidget.h"
#include "jsapi/kpivrajsapi.h"
#include "pagecall.h"
#include "popuppage.h"
#include "shelltestmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaMethod>
#include <QtTest>

#include <memory>

using namespace bridgetest;

namespace {

// Notes whether a widget has been closed: a closed pop-up goes a moment later.
class CloseWatch : public QObject
{
public:
    explicit CloseWatch(QWidget *widget)
        : QObject(widget)
    {
        widget->installEventFilter(this);
    }

    bool closed = false;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        closed = closed || event->type() == QEvent::Close;
        return false;
    }
};

// A handler to list under a namespace of the test's choosing, and one that is only routed.
class ListedHandler : public JsApiHandler
{
    Q_OBJECT
public:
    using JsApiHandler::JsApiHandler;
public slots:
    void getSynchronizeWorkSpace(JsCallContext &context) { context.result()["taskId"] = "1"; }
};

class RoutedHandler : public JsApiHandler
{
    Q_OBJECT
public:
    using JsApiHandler::JsApiHandler;
public slots:
    void isModal(JsCallContext &context) { context.result()["bModal"] = false; }
};

// The page methods of a bridge or handler class, by call name ("ns.name" under a namespace).
QStringList pageMethodNames(const QMetaObject &meta = KPivraJsApi::staticMetaObject, const QString &ns = QString())
{
    QStringList names;
    for (int i = 0; i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        if (method.methodType() == QMetaMethod::Slot && method.access() == QMetaMethod::Public
            && method.parameterTypes() == QList<QByteArray>{QByteArrayLiteral("JsCallContext&")}) {
            const QString name = QString::fromLatin1(method.name());
            names << (ns.isEmpty() ? name : ns + QLatin1Char('.') + name);
        }
    }
    return names;
}

// A page function (methods, seed, count) that makes `count` calls at once, drawn from a
// generator seeded with `seed`: page method names and others (random text, names with full
// stops, unknown namespaces, the bridge's other members), with arguments of every JSON type,
// wrong types under the keys that methods read, arguments that are no object and arguments
// nested deeper than the host reads. It settles once every call is answered, with the answers
// that are not what the host must answer: "unknown method" for a name that is no page method,
// "malformed arguments" for arguments that are no object, anything else but those (or "method
// failed") for the rest; and calls answered out of order.
const char hostileScript[] = R"js(
(function (methods, seed, count) {
  var state = seed;
  function random() { state = state * 48271 % 2147483647; return state / 2147483647; }
  function below(n) { return Math.floor(random() * n); }
  function pick(list) { return list[below(list.length)]; }

  var pieces = ['a', 'Z', '0', '.', ' ', '_', '"', "'", '\\', '/', '%', '{', '\u0000', '\u00e9',
                '\u2713', '\ud83d\ude00', '\ud800', '\n'];
  function text() {
    var length = pick([0, 1, 3, 8, 20, 5000]);
    var out = '';
    for (var i = 0; i < length; ++i)
      out += length > 100 ? 'x' : pick(pieces);
    return out;
  }
  var numbers = [0, -0, 1, -1, 1.5, 2147483647, 2147483648, -2147483649, 9007199254740993, 1e308,
                 -1e308, 1e-320, NaN, Infinity, -Infinity];
  function nested(depth) {
    var v = pick([null, 1, 'x']);
    for (var i = 0; i < depth; ++i)
      v = below(2) ? [v] : { k: v };
    return v;
  }
  function value(depth) {
    switch (below(depth > 2 ? 5 : 8)) {
    case 0: return null;
    case 1: return below(2) === 1;
    case 2: return pick(numbers);
    case 3: return random() * 1e6 - 5e5;
    case 4: return text();
    case 5: var list = []; for (var i = below(4); i > 0; --i) list.push(value(depth + 1)); return list;
    case 6: var object = {}; for (var j = below(4); j > 0; --j) object[text()] = value(depth + 1); return object;
    default: return nested(below(40));
    }
  }
  var keys = ['id', 'width', 'height', 'x', 'y', 'visible', 'interval', 'url', 'isShow', 'isModal',
              'useOffScreenRendering', 'staysState', 'key', 'value', 'method', 'path', 'filename',
              'defaltval', 'info', 'switchName', 'switchType', 'default'];
  // [arguments, whether they reach the method]
  function argumentsOf() {
    var r = below(20);
    if (r < 12) {
      var object = {};
      for (var i = below(6); i > 0; --i)
        object[below(5) ? pick(keys) : text()] = value(0);
      return [object, true];
    }
    if (r < 14)
      return [pick([undefined, null]), true];
    if (r < 19)
      return [pick([42, 'text', '', true, false, [], [1, { id: 2 }], function () {}, 1e308]), false];
    return [{ id: nested(1100) }, false];
  }
  var unlisted = ['closeDialog', 'createDialog', 'regHeartbeatMonitor'];
  var callable = methods.filter(function (m) { return unlisted.indexOf(m) < 0; });
  var others = ['deleteLater', 'destroyed', 'onHeartBeatTimeout', 'onMsgArrive', 'initHandlers',
                'queueJSAsynCall', 'onMainwindowHide', 'setSize(JsCallContext&)', 'kpivra.util.isModal',
                'skarnjsapi.getSynchronizeWorkSpace', '.', '..'];
  function nameOf() {
    switch (below(8)) {
    case 0: case 1: case 2: case 3: return pick(callable);
    case 4: return pick(others);
    case 5: return pick(['skarnjsapi.', 'kpivra.util.', 'nosuch.', '', '.']) + pick(callable);
    case 6: return pick(callable) + pick(['.', '.x', ' ', '\u0000']);
    default: return pick([text(), pick(callable).toUpperCase(), 42, null, {}]);
    }
  }

  var unknown = JSON.stringify({ callstatus: 'error', errormsg: 'unknown method' });
  var malformed = JSON.stringify({ callstatus: 'error', errormsg: 'malformed arguments' });
  var wrong = [];
  var answered = 0;
  var last = -1;
  var calls = [];
  for (var n = 0; n < count; ++n) {
    var name = nameOf();
    if (unlisted.indexOf(String(name)) >= 0)
      name = 'getJoinPath';
    var args = argumentsOf();
    calls.push((function (index, name, args, reaches) {
      return kpivra.call(name, args).then(function (result) {
        ++answered;
        if (index < last)
          wrong.push(index + ' answered after ' + last);
        last = index;
        var text = JSON.stringify(result);
        var isMethod = methods.indexOf(String(name)) >= 0;
        var ok = result !== null && typeof result === 'object' && !Array.isArray(result)
                 && (!isMethod ? text === unknown
                     : !reaches ? text === malformed
                     : text !== unknown && text !== malformed && result.errormsg !== 'method failed');
        if (!ok)
          wrong.push(String(name).slice(0, 60) + ' ' + String(JSON.stringify(args)).slice(0, 60) + ' -> ' + text);
      });
    }(n, name, args[0], args[1])));
  }
  return Promise.all(calls).then(function () { return { answered: answered, wrong: wrong.slice(0, 20) }; });
})
)js";

} // namespace

// The plug-in's bridge object itself, driven by real pages through the host runtime: which
// names it knows, which it serves, and what a page that calls anything with anything gets.
class TestKPivraJsApi : public BridgeTestCase
{
    Q_OBJECT
public:
    TestKPivraJsApi()
        : BridgeTestCase(QStringLiteral("tst_kpivrajsapi"))
    {
    }

private slots:
    void isMethodExists_data();
    void isMethodExists();
    void deletedNamespaceDropsOut();
    void existingSlotsAreNoPageMethods();
    void hostilePage();
    void oddCalls_data();
    void oddCalls();
    void hostileArgumentsToClosingMethods_data();
    void hostileArgumentsToClosingMethods();
};

void TestKPivraJsApi::isMethodExists_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<bool>("exists");

    QTest::newRow("page method") << "{method: 'setSize'}" << true;
    QTest::newRow("other letter case") << "{method: 'SetSize'}" << false;
    QTest::newRow("empty") << "{method: ''}" << false;
    QTest::newRow("missing") << "{}" << false;
    QTest::newRow("event slot") << "{method: 'onMsgArrive'}" << true;
    QTest::newRow("inherited QObject slot") << "{method: 'deleteLater'}" << true;
    QTest::newRow("signal of QObject") << "{method: 'destroyed'}" << true;
    QTest::newRow("full signature") << "{method: 'setSize(JsCallContext&)'}" << false;
    QTest::newRow("handler outside the namespaces") << "{method: 'kpivra.util.isModal'}" << false;
    QTest::newRow("qualified bridge method") << "{method: '.setSize'}" << false;
    QTest::newRow("method of a listed namespace") << "{method: 'skarnjsapi.getSynchronizeWorkSpace'}" << true;
    QTest::newRow("inherited slot of a listed namespace") << "{method: 'skarnjsapi.deleteLater'}" << true;
    QTest::newRow("namespace method without its namespace") << "{method: 'getSynchronizeWorkSpace'}" << false;
    QTest::newRow("bridge method under a namespace") << "{method: 'skarnjsapi.setSize'}" << false;
    QTest::newRow("namespace in other letter case") << "{method: 'SkarnJsApi.getSynchronizeWorkSpace'}" << false;
}

void TestKPivraJsApi::isMethodExists()
{
    QFETCH(QString, arguments);
    QFETCH(bool, exists);

    KPivraWebDialog *dialog = openDialog();
    QVERIFY(dialog);
    auto *api = qobject_cast<KPivraJsApi *>(dialog->browserWidget()->jsApi());
    QVERIFY(api);
    // The bridge's own "skarnjsapi" handler is listed; a handler only routed is not.
    RoutedHandler routed(nullptr, api);
    api->setHandler(QStringLiteral("kpivra.util"), &routed);
    ShellApplication::instance()->setCloudSvrProxy(new HostCloudService);
    // Both serve calls.
    QCOMPARE(popuppage::call(dialog, QStringLiteral("kpivra.util.isModal")), object(R"({"bModal":false})"));
    QVERIFY(popuppage::call(dialog, QStringLiteral("skarnjsapi.getSynchronizeWorkSpace")).contains(QStringLiteral("taskId")));

    QCOMPARE(popuppage::call(dialog, QStringLiteral("isMethodExists"), arguments),
             (QJsonObject{{QStringLiteral("isExists"), exists}}));
}

// A namespace whose object is gone is no longer found, and the walk goes on past it.
void TestKPivraJsApi::deletedNamespaceDropsOut()
{
    KPivraWebDialog *dialog = openDialog();
    QVERIFY(dialog);
    auto *api = qobject_cast<KPivraJsApi *>(dialog->browserWidget()->jsApi());
    QVERIFY(api);
    auto gone = std::make_unique<ListedHandler>(nullptr, api);
    ListedHandler after(nullptr, api);
    // In key order: the bridge (""), then "a", then "b".
    api->registerNamespace(QStringLiteral("a"), gone.get());
    api->registerNamespace(QStringLiteral("b"), &after);
    const auto exists = [&](const char *method) {
        return popuppage::call(dialog, QStringLiteral("isMethodExists"), QStringLiteral("{method: '%1'}").arg(QLatin1String(method)))
            .value(QStringLiteral("isExists"));
    };
    QCOMPARE(exists("a.getSynchronizeWorkSpace"), QJsonValue(true));

    gone.reset();
    QCOMPARE(exists("a.getSynchronizeWorkSpace"), QJsonValue(false));
    QCOMPARE(exists("b.getSynchronizeWorkSpace"), QJsonValue(true));
}

// isMethodExists knows every method of the bridge; a page reaches only its page methods.
void TestKPivraJsApi::existingSlotsAreNoPageMethods()
{
    KPivraWebDialog *dialog = openDialog();
    QVERIFY(dialog);
    const QJsonObject unknown = object(R"({"callstatus":"error","errormsg":"unknown method"})");
    for (const char *name : {"deleteLater", "onMsgArrive", "onHeartBeatTimeout", "onNotifyMouseLeave"}) {
        QCOMPARE(popuppage::call(dialog, QLatin1String(name)), unknown);
    }
    // Neither the bridge nor its page went anywhere.
    QCoreApplication::processEvents();
    QCOMPARE(popuppage::call(dialog, QStringLiteral("isMethodExists"), QStringLiteral("{method: 'deleteLater'}")),
             (QJsonObject{{QStringLiteral("isExists"), true}}));
}

// A page that calls anything with anything gets an answer to every call, and the host goes on.
// Calls that close the dialog, open dialogs or start the heartbeat are left out here (their
// effects would end the run); they get hostile arguments of their own below.
void TestKPivraJsApi::hostilePage()
{
    QPointer<KPivraWebDialog> dialog = openDialog();
    QVERIFY(dialog);
    const QStringList methods = pageMethodNames()
                                + pageMethodNames(KPivraSkarnApiHandler::staticMetaObject, QStringLiteral("skarnjsapi"))
                                + pageMethodNames(KPivraUtilApiHandler::staticMetaObject, QStringLiteral("kpivra.util"));
    QVERIFY(methods.contains(QStringLiteral("getUserVipType")));
    QVERIFY(methods.contains(QStringLiteral("kpivra.util.isModal")));
    const int count = 2000;
    const QString expression =
        QStringLiteral("%1(%2, 20261222, %3)")
            .arg(QString::fromUtf8(hostileScript),
                 QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(methods)).toJson(QJsonDocument::Compact)))
            .arg(count);
    const QJsonObject settled =
        pagecall::settle(popuppage::frame(dialog), expression, 120000);
    QVERIFY2(dialog, "the page's dialog went away");
    QVERIFY2(settled.contains(QStringLiteral("value")), QJsonDocument(settled).toJson().constData());
    const QJsonObject summary = settled.value(QStringLiteral("value")).toObject();
    QVERIFY2(summary.value(QStringLiteral("wrong")).toArray().isEmpty(),
             QJsonDocument(summary.value(QStringLiteral("wrong")).toArray()).toJson().constData());
    QCOMPARE(summary.value(QStringLiteral("answered")).toInt(), count);

    // The bridge still serves the page.
    QCOMPARE(popuppage::call(dialog, QStringLiteral("isMethodExists"), QStringLiteral("{method: 'setSize'}")),
             (QJsonObject{{QStringLiteral("isExists"), true}}));
}

void TestKPivraJsApi::oddCalls_data()
{
    QTest::addColumn<QString>("name"); // JavaScript expressions given to kpivra.call
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QByteArray>("answer");

    const QByteArray unknown = R"({"callstatus":"error","errormsg":"unknown method"})";
    QTest::newRow("a number for a name") << "5" << "{}" << unknown;
    QTest::newRow("null for a name") << "null" << "{}" << unknown;
    QTest::newRow("an object for a name") << "{name: 'setSize'}" << "{}" << unknown;
    QTest::newRow("no name") << "undefined" << "{}" << unknown;
    QTest::newRow("unknown name under kpivra.util") << "'kpivra.util.isModel'" << "{}" << unknown;
    QTest::newRow("unknown namespace") << "'kpivra.other.isModal'" << "{}" << unknown;
    QTest::newRow("kpivra.util method, arguments not an object")
        << "'kpivra.util.isModal'" << "5" << QByteArray(R"({"callstatus":"error","errormsg":"malformed arguments"})");
}

// What the page API docs answer for calls that name no method plainly.
void TestKPivraJsApi::oddCalls()
{
    QFETCH(QString, name);
    QFETCH(QString, arguments);
    QFETCH(QByteArray, answer);

    KPivraWebDialog *dialog = openDialog();
    QVERIFY(dialog);
    const QJsonObject settled =
        pagecall::settle(popuppage::frame(dialog), QStringLiteral("kpivra.call(%1, %2)").arg(name, arguments));
    QCOMPARE(settled.value(QStringLiteral("value")).toObject(), object(answer.constData()));
}

void TestKPivraJsApi::hostileArgumentsToClosingMethods_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<bool>("reachesMethod");

    const QList<QPair<const char *, bool>> arguments{
        {"42", false},
        {"'text'", false},
        {"[{id: 1}]", false},
        {"true", false},
        {"{id: {k: [[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]}}", true},
        {"{id: 42}", true},
        {"{id: true}", true},
        {"{id: null}", true},
        {"{id: {}}", true},
        {"{id: []}", true},
        {"{id: 1e308}", true},
        {"{id: new Array(5001).join('9')}", true},
        {"{url: 5, isShow: 'no', isModal: [], useOffScreenRendering: {}}", true},
        {"{url: null, isShow: false, isModal: false, useOffScreenRendering: 1e308}", true},
        {"{url: {href: 'about:blank'}, isShow: 0, isModal: null}", true},
        {"{interval: 1e308}", true},
        {"{interval: -1e308}", true},
        {"{interval: null}", true},
        {"{interval: [3000]}", true},
        {"{interval: {a: 1}}", true},
        {"{interval: new Array(401).join('9')}", true},
    };
    for (const char *method : {"closeDialog", "createDialog", "regHeartbeatMonitor"}) {
        for (const auto &argument : arguments) {
            QTest::addRow("%s %s", method, argument.first)
                << QString::fromLatin1(method) << QString::fromLatin1(argument.first) << argument.second;
        }
    }
}

// Each call from a page of its own; for closeDialog, closing the page's dialog stands for the
// answer.
void TestKPivraJsApi::hostileArgumentsToClosingMethods()
{
    QFETCH(QString, method);
    QFETCH(QString, arguments);
    QFETCH(bool, reachesMethod);

    QPointer<KPivraWebDialog> dialog = openDialog();
    QVERIFY(dialog);
    const QPointer<CloseWatch> watch = new CloseWatch(dialog);
    const QJsonObject settled =
        pagecall::settle(popuppage::frame(dialog),
                         QStringLiteral("kpivra.call('%1', %2)").arg(method, arguments));
    if (!reachesMethod) {
        QCOMPARE(settled.value(QStringLiteral("value")).toObject(),
                 object(R"({"callstatus":"error","errormsg":"malformed arguments"})"));
        QVERIFY(dialog);
        return;
    }
    if (method == QLatin1String("closeDialog") && (!watch || watch->closed)) {
        // Answered, unless the page went with its dialog first; the dialog goes either way.
        QVERIFY2(settled == none || settled.value(QStringLiteral("value")).toObject() == none,
                 QJsonDocument(settled).toJson().constData());
        QTRY_VERIFY(!dialog);
        return;
    }
    QVERIFY2(settled.contains(QStringLiteral("value")), QJsonDocument(settled).toJson().constData());
    const QJsonObject result = settled.value(QStringLiteral("value")).toObject();
    if (method == QLatin1String("createDialog")) {
        QCOMPARE(result.keys(), QStringList{QStringLiteral("id")});
        QVERIFY(KPivra::instance()->dialogRegistry().getWebDialog(result.value(QStringLiteral("id")).toString()));
    } else {
        QCOMPARE(result, none);
    }
    QVERIFY(dialog);
    // The host still answers the page.
    QCOMPARE(popuppage::call(dialog, QStringLiteral("isMethodExists"), QStringLiteral("{method: 'setSize'}")),
             (QJsonObject{{QStringLiteral("isExists"), true}}));
}

KPIVRA_SHELL_TEST_MAIN(TestKPivraJsApi)
#include "tst_kpivrajsapi.moc"
