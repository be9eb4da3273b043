#include "controllerfixture.h"
#include "core/kpivra.h"
#include "base/kpivrasettings.h"
#include "dialog/kpivrawebdialog.h"
#include "handlers/kpivraskarnapihandler.h"
#include "handlers/kpivrautilapihandler.h"
#include "host/hostcloudservice.h"
#include "host/hostdirs.h"
#include "host/hostlog.h"
#include "host/hoststyle.h"
#include "host/hostswitchsettings.h"
#include "host/hosttelemetry.h"
#include "host/jscallcontext.h"
#include "host/shellbrowserwidget.h"
#include "host/shellmainwindow.h"
#include "jsapi/kpivrajsapi.h"
#include "pagecall.h"
#include "popuppage.h"
#include "pages/pageserver.h"
#include "platform/registry.h"
#include "host/shellheaderbar.h"
#include "shelltestmain.h"
#include "testenvironment.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScreen>
#include <QWebFrame>
#include <QWindow>
#include <QtTest>

#include <functional>
#include <memory>

using namespace controllerfixture;

namespace {

QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

const QJsonObject none;

// Something the host does to the main window, the dialog or the switches.
using HostAction = std::function<void(ShellMainWindow *, KPivraWebDialog *, HostSwitchSettings *)>;
// What a query answers, given the main window.
using Answer = std::function<QJsonObject(ShellMainWindow *)>;

Answer fixed(const char *json)
{
    const QJsonObject answer = object(json);
    return [answer](ShellMainWindow *) { return answer; };
}

// The companion window that a host publishes as "pBackupCenterWindow".
class BackupCenterWindow : public QWidget
{
    Q_OBJECT
public:
    Q_INVOKABLE QRect getGeometry() const { return QRect(10, 20, 300, 200); }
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

const char registryKey[] = "HKEY_CURRENT_USER\\SOFTWARE\\Corvanta\\Office\\6.0\\plugins\\querytest";

} // namespace

Q_DECLARE_METATYPE(HostAction)
Q_DECLARE_METATYPE(Answer)

// The plug-in's bridge object, driven by real pages through the host runtime.
class TestKPivraJsApi : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void isMethodExists_data();
    void isMethodExists();
    void deletedNamespaceDropsOut();
    void existingSlotsAreNoPageMethods();
    void dialogSelection_data();
    void dialogSelection();
    void setSize();
    void adjustPos_data();
    void adjustPos();
    void closeDialog_data();
    void closeDialog();
    void closeOwnRegisteredDialog();
    void setDialogVisible_data();
    void setDialogVisible();
    void createDialog();
    void showAndHideDialog();
    void activateWindow();
    void setWindowStaysState_data();
    void setWindowStaysState();
    void aboutToReady();
    void messages();
    void hostEvents_data();
    void hostEvents();
    void eventsStayWithTheirPage();
    void queries_data();
    void queries();
    void registryReadCreatesNothing();
    void originalTabType();
    void localValues();
    void localValueRefusals_data();
    void localValueRefusals();
    void localValuesAreEncrypted();
    void heartbeatInterval_data();
    void heartbeatInterval();
    void heartbeatMisses();
    void heartbeatTimeoutClosesTheDialog();
    void beatingPageStaysOpen();
    void hostilePage();
    void hostileArgumentsToClosingMethods_data();
    void hostileArgumentsToClosingMethods();

private:
    void clearOutputs();
    // A pop-up of the main window (or of `parent`) with the test page loaded and its bridge
    // ready; the registry does not know it.
    KPivraWebDialog *openDialog(QWidget *parent = nullptr);
    // A pop-up created through the registry, with its id.
    KPivraWebDialog *openRegistered(QString *id);
    QStringList records() const { return controllerfixture::records(m_log); }
    QStringList recordsOf(const QString &tag) const
    {
        return records().filter(QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(tag) + QLatin1Char(' ')));
    }
    QStringList eventsNamed(const QString &name) const
    {
        return events(m_telemetry).filter(QRegularExpression(QLatin1Char('^') + name + QLatin1String("( |$)")));
    }

    TestEnvironment m_environment{QStringLiteral("tst_kpivrajsapi")};
    const QString m_log = m_environment.tempPath(QStringLiteral("host.log"));
    const QString m_telemetry = m_environment.tempPath(QStringLiteral("telemetry.jsonl"));
    std::unique_ptr<PageServer> m_server;
    QString m_pageUrl;
    HostSwitchSettings m_switches;
    std::unique_ptr<ShellMainWindow> m_window;
    QList<QPointer<KPivraWebDialog>> m_dialogs;
};

void TestKPivraJsApi::initTestCase()
{
    HostLog::setLogFile(m_log);
    HostTelemetry::setEventFile(m_telemetry);
    // Sampled with the default base 1000.
    HostTelemetry::setUuidOverride(QStringLiteral("00000000-0000-0000-0000-000000000001"));
    // Off 1.0, so that a size or position that skipped the host's scaling shows.
    HostStyle::setScaleFactor(1.5);
    HostApplication::instance()->setSwitchSettings(&m_switches);

    QString error;
    m_server = pagecall::serveLoadMarkedPage(m_environment.tempPath(QStringLiteral("pages")), "<body style='margin: 0'><p>bridge test</p>",
                                             &m_pageUrl, &error);
    QVERIFY2(m_server, qPrintable(error));

    m_window = std::make_unique<ShellMainWindow>();
    m_window->setGeometry(140, 90, 900, 600);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestKPivraJsApi::init()
{
    platform::openRegistryKey(KPivraSettings::registryKeyPath() + QStringLiteral("\\local"))->clear();
    // The test pages are not signed.
    writeSettings({{QStringLiteral("needLog"), true}, {QStringLiteral("enableVerify"), 0}});
    newController();
    clearOutputs();
}

void TestKPivraJsApi::cleanup()
{
    removeController();
    for (const QPointer<KPivraWebDialog> &dialog : qAsConst(m_dialogs))
        delete dialog.data();
    m_dialogs.clear();
    m_window->showNormal();
    QTRY_VERIFY(m_window->isVisible());
    m_window->headerBar()->setAvatarVisible(true);
    HostApplication::instance()->setSwitchSettings(&m_switches);
    qApp->setProperty("pBackupCenterWindow", QVariant());
    ShellApplication::instance()->setCloudSvrProxy(nullptr);
}

void TestKPivraJsApi::clearOutputs()
{
    QFile::remove(m_log);
    QFile::remove(m_telemetry);
}

KPivraWebDialog *TestKPivraJsApi::openDialog(QWidget *parent)
{
    auto *dialog = new KPivraWebDialog(parent ? parent : m_window.get());
    m_dialogs << dialog;
    return popuppage::open(dialog, m_pageUrl) ? dialog : nullptr;
}

KPivraWebDialog *TestKPivraJsApi::openRegistered(QString *id)
{
    *id = KPivra::instance()->dialogRegistry().createWebDialog({{QStringLiteral("url"), m_pageUrl},
                                               {QStringLiteral("isShow"), false},
                                               {QStringLiteral("isModal"), false},
                                               {QStringLiteral("useOffScreenRendering"), false}});
    KPivraWebDialog *dialog = KPivra::instance()->dialogRegistry().getWebDialog(*id);
    m_dialogs << dialog;
    return dialog && popuppage::waitForBridge(dialog) ? dialog : nullptr;
}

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

void TestKPivraJsApi::dialogSelection_data()
{
    QTest::addColumn<QString>("id"); // "registered": the id of a registered dialog
    QTest::addColumn<bool>("withController");
    QTest::addColumn<QString>("target"); // "own", "registered" or "" for none
    QTest::addColumn<QStringList>("selectionRecords");

    const QString tag = QStringLiteral("KPivraJsApi::getWebDialogByParamsMap ");
    QTest::newRow("no id: own dialog, no registry")
        << QString() << true << "own" << QStringList{tag + QStringLiteral("id  "), tag + QStringLiteral("self ")};
    QTest::newRow("empty id: own dialog")
        << "" << true << "own" << QStringList{tag + QStringLiteral("id  "), tag + QStringLiteral("self ")};
    QTest::newRow("registered id")
        << "registered" << true << "registered" << QStringList{tag + QStringLiteral("getWebDialog ")};
    QTest::newRow("unknown id") << "9999" << true << "" << QStringList{tag + QStringLiteral("id 9999 "),
                                                                      tag + QStringLiteral("getWebDialog ")};
    QTest::newRow("id without a controller")
        << "9999" << false << "" << QStringList{tag + QStringLiteral("id 9999 "), tag + QStringLiteral("fail ")};
}

void TestKPivraJsApi::dialogSelection()
{
    QFETCH(QString, id);
    QFETCH(bool, withController);
    QFETCH(QString, target);
    QFETCH(QStringList, selectionRecords);

    KPivraWebDialog *own = openDialog();
    QString registeredId;
    QPointer<KPivraWebDialog> registered = openRegistered(&registeredId);
    QVERIFY(own && registered);
    if (!withController)
        removeController(); // takes the registered dialogs along
    clearOutputs();

    const QString arguments = id.isNull() ? QStringLiteral("{visible: true}")
                                          : QStringLiteral("{visible: true, id: '%1'}")
                                                .arg(id == QLatin1String("registered") ? registeredId : id);
    const QJsonObject result = popuppage::call(own, QStringLiteral("setDialogVisible"), arguments);
    QCOMPARE(result.value(QStringLiteral("callstatus")).toString(),
             target.isEmpty() ? QStringLiteral("fail") : QStringLiteral("ok"));
    QCOMPARE(own->isVisible(), target == QLatin1String("own"));
    QCOMPARE(registered && registered->isVisible(), target == QLatin1String("registered"));

    const QStringList selection = recordsOf(QStringLiteral("KPivraJsApi::getWebDialogByParamsMap"));
    for (const QString &record : selectionRecords)
        QVERIFY2(selection.contains(record), qPrintable(selection.join(QLatin1Char('|'))));
    // The own dialog is taken without asking the registry.
    QCOMPARE(!recordsOf(QStringLiteral("KPivra::getWebDialog")).isEmpty(),
             target != QLatin1String("own") && withController);
}

void TestKPivraJsApi::setSize()
{
    KPivraWebDialog *own = openDialog();
    QString id;
    KPivraWebDialog *other = openRegistered(&id);
    QVERIFY(own && other);
    const QSize otherSize = other->size();

    QCOMPARE(popuppage::call(own, QStringLiteral("setSize"), QStringLiteral("{width: 300, height: 200}")), none);
    QCOMPARE(own->size(), HostStyle::dpiScaledSize(300, 200));
    QCOMPARE(own->minimumSize(), own->maximumSize());
    QVERIFY(recordsOf(QStringLiteral("KPivraJsApi::setSize")).contains(QStringLiteral("KPivraJsApi::setSize w: 450 h: 300 ")));
    QCOMPARE(other->size(), otherSize);

    // By id; then the failure, which changes nothing.
    QCOMPARE(popuppage::call(own, QStringLiteral("setSize"), QStringLiteral("{id: '%1', width: 'abc', height: 40}").arg(id)), none);
    QCOMPARE(other->size(), HostStyle::dpiScaledSize(0, 40));
    QCOMPARE(popuppage::call(own, QStringLiteral("setSize"), QStringLiteral("{id: '9999', width: 10, height: 10}")), none);
    QCOMPARE(own->size(), HostStyle::dpiScaledSize(300, 200));
    QVERIFY(recordsOf(QStringLiteral("KPivraJsApi::setSize")).contains(QStringLiteral("KPivraJsApi::setSize fail ")));
}

void TestKPivraJsApi::adjustPos_data()
{
    QTest::addColumn<bool>("withMainWindow");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("callstatus");

    QTest::newRow("own dialog") << true << "" << "ok";
    QTest::newRow("without a main window: sized, not placed") << false << "" << "ok";
    QTest::newRow("unknown id") << true << "9999" << "error";
}

void TestKPivraJsApi::adjustPos()
{
    QFETCH(bool, withMainWindow);
    QFETCH(QString, id);
    QFETCH(QString, callstatus);

    QWidget noMainWindow;
    KPivraWebDialog *dialog = openDialog(withMainWindow ? nullptr : &noMainWindow);
    QVERIFY(dialog);
    dialog->show();
    const QRect before = dialog->geometry();

    const QJsonObject result = popuppage::call(dialog, QStringLiteral("adjustPos"),
                                    QStringLiteral("{id: '%1', x: 100, y: 80, width: 200, height: 100}").arg(id));
    QCOMPARE(result, (QJsonObject{{QStringLiteral("callstatus"), callstatus}}));
    if (callstatus == QLatin1String("error")) {
        QCOMPARE(dialog->geometry(), before);
        return;
    }
    QCOMPARE(dialog->size(), HostStyle::dpiScaledSize(200, 100));
    QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
    if (withMainWindow)
        QCOMPARE(dialog->geometry(), HostStyle::dpiScaledRect(QRect(100, 80, 200, 100)));
    else
        QCOMPARE(dialog->pos(), before.topLeft());
}

void TestKPivraJsApi::closeDialog_data()
{
    QTest::addColumn<QString>("target"); // "own", "other" or "unknown"

    QTest::newRow("own dialog") << "own";
    QTest::newRow("another dialog by id") << "other";
    QTest::newRow("unknown id") << "unknown";
}

void TestKPivraJsApi::closeDialog()
{
    QFETCH(QString, target);

    QPointer<KPivraWebDialog> own = openDialog();
    QString id;
    QPointer<KPivraWebDialog> other = openRegistered(&id);
    QVERIFY(own && other);
    clearOutputs();

    const QString arguments = target == QLatin1String("own")     ? QStringLiteral("{}")
                              : target == QLatin1String("other") ? QStringLiteral("{id: '%1'}").arg(id)
                                                                 : QStringLiteral("{id: '9999'}");
    const QJsonObject result = popuppage::call(own, QStringLiteral("closeDialog"), arguments);
    if (target != QLatin1String("own"))
        QCOMPARE(result, none);
    QTRY_COMPARE(own.isNull(), target == QLatin1String("own"));
    QTRY_COMPARE(other.isNull(), target == QLatin1String("other"));
    // The registry forgets a closed dialog at once.
    QCOMPARE(KPivra::instance()->dialogRegistry().getWebDialog(id) == nullptr, target == QLatin1String("other"));
    // Posted whether or not a dialog was found.
    QCOMPARE(eventsNamed(QStringLiteral("ktovi_pivra_dialogclose")),
             QStringList{QStringLiteral("ktovi_pivra_dialogclose caller=js pb=1000")});
    const QStringList closeRecords = recordsOf(QStringLiteral("KPivraJsApi::closeDialog"));
    if (target == QLatin1String("unknown"))
        QCOMPARE(closeRecords, (QStringList{QStringLiteral("KPivraJsApi::closeDialog "),
                                            QStringLiteral("KPivraJsApi::closeDialog fail ")}));
    else
        QCOMPARE(closeRecords, (QStringList{QStringLiteral("KPivraJsApi::closeDialog "),
                                            QStringLiteral("KPivraJsApi::closeDialog success "),
                                            QStringLiteral("KPivraJsApi::closeDialog removeWebDialog success ")}));
}

// A registered dialog whose own page closes it goes with its bridge once the call is over.
void TestKPivraJsApi::closeOwnRegisteredDialog()
{
    QString id;
    QPointer<KPivraWebDialog> dialog = openRegistered(&id);
    QVERIFY(dialog);
    QPointer<KPivraJsApi> api = qobject_cast<KPivraJsApi *>(dialog->browserWidget()->jsApi());
    QVERIFY(api);
    popuppage::frame(dialog)
        ->evaluateJavaScript(QStringLiteral("kpivra.call('closeDialog');"));
    QTRY_VERIFY(dialog.isNull());
    QVERIFY(api.isNull());
    QVERIFY(!KPivra::instance()->dialogRegistry().getWebDialog(id));
    QCoreApplication::processEvents();
}

void TestKPivraJsApi::setDialogVisible_data()
{
    QTest::addColumn<bool>("shownBefore");
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("callstatus");
    QTest::addColumn<bool>("visibleAfter");
    QTest::addColumn<QStringList>("collected");

    const QString visible = QStringLiteral("ktovi_pivra_setdialogvisible pb=1000 visible=%1");
    QTest::newRow("show") << false << "{visible: true}" << "ok" << true << QStringList{visible.arg(QLatin1String("true"))};
    QTest::newRow("hide") << true << "{visible: false}" << "ok" << false << QStringList{visible.arg(QLatin1String("false"))};
    QTest::newRow("visible missing: hide") << true << "{}" << "ok" << false
                                           << QStringList{visible.arg(QLatin1String("false"))};
    QTest::newRow("unknown id") << false << "{id: '9999', visible: true}" << "fail" << false << QStringList();
}

void TestKPivraJsApi::setDialogVisible()
{
    QFETCH(bool, shownBefore);
    QFETCH(QString, arguments);
    QFETCH(QString, callstatus);
    QFETCH(bool, visibleAfter);
    QFETCH(QStringList, collected);

    KPivraWebDialog *dialog = openDialog();
    QVERIFY(dialog);
    dialog->setVisible(shownBefore);
    clearOutputs();

    QCOMPARE(popuppage::call(dialog, QStringLiteral("setDialogVisible"), arguments),
             (QJsonObject{{QStringLiteral("callstatus"), callstatus}}));
    QCOMPARE(dialog->isVisible(), visibleAfter);
    QCOMPARE(eventsNamed(QStringLiteral("ktovi_pivra_setdialogvisible")), collected);
    QVERIFY(recordsOf(QStringLiteral("KPivraJsApi::setDialogVisible"))
                .contains(QStringLiteral("KPivraJsApi::setDialogVisible result %1 ").arg(callstatus)));
}

void TestKPivraJsApi::createDialog()
{
    KPivraWebDialog *dialog = openDialog();
    QVERIFY(dialog);
    const QJsonObject created = popuppage::call(
        dialog, QStringLiteral("createDialog"),
        QStringLiteral("{url: %1, isShow: false, isModal: false, useOffScreenRendering: false}")
            .arg(QString::fromUtf8(QJsonDocument(QJsonArray{m_pageUrl}).toJson(QJsonDocument::Compact)).mid(1).chopped(1)));
    const QString id = created.value(QStringLiteral("id")).toString();
    QVERIFY(!id.isEmpty());
    QCOMPARE(created.keys(), QStringList{QStringLiteral("id")});
    KPivraWebDialog *child = KPivra::instance()->dialogRegistry().getWebDialog(id);
    QVERIFY(child);
    m_dialogs << child;
    QCOMPARE(child->url(), m_pageUrl);
    QVERIFY(child->isHidden());
    QVERIFY(!child->useOffScreenRendering());
    // The new dialog's page has a bridge of its own.
    QVERIFY(popuppage::waitForBridge(child));
    QCOMPARE(popuppage::call(child, QStringLiteral("isMethodExists"), QStringLiteral("{method: 'createDialog'}")),
             (QJsonObject{{QStringLiteral("isExists"), true}}));

    // Without a controller the page gets no id.
    removeController();
    QCOMPARE(popuppage::call(dialog, QStringLiteral("createDialog"), QStringLiteral("{url: 'about:blank'}")), none);
    QVERIFY(records().contains(QStringLiteral("KPivraJsApi::createDialog createDialog fail ")));
}

void TestKPivraJsApi::showAndHideDialog()
{
    KPivraWebDialog *own = openDialog();
    QString id;
    KPivraWebDialog *other = openRegistered(&id);
    QVERIFY(own && other);

    QCOMPARE(popuppage::call(own, QStringLiteral("showDialog"), QStringLiteral("{id: '%1'}").arg(id)), none);
    QVERIFY(other->isVisible());
    QVERIFY(own->isHidden());
    QCOMPARE(popuppage::call(own, QStringLiteral("hideDialog"), QStringLiteral("{id: '%1'}").arg(id)), none);
    QVERIFY(other->isHidden());
    QCOMPARE(popuppage::call(own, QStringLiteral("showDialog")), none);
    QVERIFY(own->isVisible());

    clearOutputs();
    QCOMPARE(popuppage::call(own, QStringLiteral("showDialog"), QStringLiteral("{id: '9999'}")), none);
    QCOMPARE(popuppage::call(own, QStringLiteral("hideDialog"), QStringLiteral("{id: '9999'}")), none);
    QVERIFY(own->isVisible());
    QVERIFY(records().contains(QStringLiteral("KPivraJsApi::showDialog showDialog fail ")));
    QVERIFY(records().contains(QStringLiteral("KPivraJsApi::hideDialog hideDialog fail ")));
}

void TestKPivraJsApi::activateWindow()
{
    KPivraWebDialog *dialog = openDialog();
    QVERIFY(dialog);
    dialog->showMinimized();
    QTRY_VERIFY(dialog->isMinimized());

    QCOMPARE(popuppage::call(dialog, QStringLiteral("activateWindow")), none);
    QVERIFY(!dialog->isMinimized());
    QVERIFY(dialog->isVisible());
    QTRY_COMPARE(QApplication::activeWindow(), dialog);
    QVERIFY(records().contains(QStringLiteral("KPivraJsApi::activateWindow success ")));
}

void TestKPivraJsApi::setWindowStaysState_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<bool>("onTopBefore");
    QTest::addColumn<bool>("onTopAfter");
    QTest::addColumn<QString>("record");

    QTest::newRow("top-most") << "{staysState: 2}" << false << true << "KPivraJsApi::setWindowStaysState 2 ";
    QTest::newRow("normal") << "{staysState: 1}" << true << false << "KPivraJsApi::setWindowStaysState 1 ";
    QTest::newRow("missing: normal") << "{}" << true << false << "KPivraJsApi::setWindowStaysState 1 ";
    QTest::newRow("bottom") << "{staysState: 3}" << true << false << "KPivraJsApi::setWindowStaysState 3 ";
    QTest::newRow("other value: unchanged") << "{staysState: 7}" << true << true
                                            << "KPivraJsApi::setWindowStaysState 7 ";
}

void TestKPivraJsApi::setWindowStaysState()
{
    QFETCH(QString, arguments);
    QFETCH(bool, onTopBefore);
    QFETCH(bool, onTopAfter);
    QFETCH(QString, record);

    KPivraWebDialog *dialog = openDialog();
    QVERIFY(dialog);
    if (onTopBefore)
        QCOMPARE(popuppage::call(dialog, QStringLiteral("setWindowStaysState"), QStringLiteral("{staysState: 2}")), none);
    clearOutputs();

    QCOMPARE(popuppage::call(dialog, QStringLiteral("setWindowStaysState"), arguments), none);
    QVERIFY(dialog->windowHandle());
    QCOMPARE(dialog->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint), onTopAfter);
    QVERIFY(records().contains(record));
    QVERIFY(records().contains(QStringLiteral("KPivraJsApi::setWindowType success ")));
}

void TestKPivraJsApi::aboutToReady()
{
    KPivraWebDialog *dialog = openDialog();
    QVERIFY(dialog);
    QSignalSpy ready(dialog, &KPivraWebDialog::jsReady);
    QVERIFY(!dialog->isJsReady());
    QCOMPARE(popuppage::call(dialog, QStringLiteral("aboutToReady")), none);
    QVERIFY(dialog->isJsReady());
    QCOMPARE(ready.count(), 1);
}

void TestKPivraJsApi::messages()
{
    KPivraWebDialog *dialog = openDialog();
    QVERIFY(dialog);
    popuppage::listen(dialog, {QStringLiteral("event.kpivra.msgarrive")});

    dialog->onMsgArrive({QStringLiteral(R"({"title":"First","n":1})"), QStringLiteral("plain text"),
                         QStringLiteral(R"({"title":"Third"})")});
    QCOMPARE(popuppage::heard(dialog), (QStringList{
                                QStringLiteral(R"(event.kpivra.msgarrive {"callstatus":"ok","result":{"n":1,"title":"First"}})"),
                                QStringLiteral(R"(event.kpivra.msgarrive {"callstatus":"ok","result":{}})"),
                                QStringLiteral(R"(event.kpivra.msgarrive {"callstatus":"ok","result":{"title":"Third"}})"),
                            }));
    QCOMPARE(eventsNamed(QStringLiteral("ktovi_pivra_msgtojs")),
             QStringList{QStringLiteral("ktovi_pivra_msgtojs count=3 pb=1000")});
    QCOMPARE(recordsOf(QStringLiteral("KPivraJsApi::notifyMsgToJs")).size(), 3);

    // An empty list: no event, still counted.
    clearOutputs();
    dialog->onMsgArrive({});
    QCOMPARE(popuppage::heard(dialog).size(), 3);
    QCOMPARE(eventsNamed(QStringLiteral("ktovi_pivra_msgtojs")),
             QStringList{QStringLiteral("ktovi_pivra_msgtojs count=0 pb=1000")});
}

void TestKPivraJsApi::hostEvents_data()
{
    QTest::addColumn<HostAction>("action");
    QTest::addColumn<QString>("expected");

    QTest::newRow("tab change")
        << HostAction([](ShellMainWindow *window, KPivraWebDialog *, HostSwitchSettings *) {
               window->addTab(QStringLiteral("Sheet"), QStringLiteral("et"));
           })
        << R"(event.kpivra.tabchange {"callstatus":"ok","newTabName":"et","oldTabName":""})";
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
    QTest::newRow("configuration centre")
        << HostAction([](ShellMainWindow *, KPivraWebDialog *dialog, HostSwitchSettings *) {
               dialog->onCfxConfigurationChange(1988, 4294967296LL);
           })
        << R"(event.kpivra.cfxconfigurationchange {"callstatus":"ok","moduleId":4294967296,"projectId":1988})";
    QTest::newRow("recommendation action")
        << HostAction([](ShellMainWindow *, KPivraWebDialog *dialog, HostSwitchSettings *) {
               dialog->onNotifyGeneralRecommendActionMsg(QStringLiteral(R"({"a":"b"})"));
           })
        << R"(event.kpivra.notifygeneralrecommendactionmsg {"acitonMsg":"{\"a\":\"b\"}","callstatus":"ok"})";
    QTest::newRow("mouse left the dialog")
        << HostAction([](ShellMainWindow *, KPivraWebDialog *dialog, HostSwitchSettings *) {
               QEvent leave(QEvent::Leave);
               QCoreApplication::sendEvent(dialog, &leave);
           })
        << R"(event.kpivra.notifymouseleave {"callstatus":"ok","mouseleave":true})";
    QTest::newRow("guide login finished: no status")
        << HostAction([](ShellMainWindow *, KPivraWebDialog *dialog, HostSwitchSettings *) {
               dialog->onNotifyGuideLoginFinished(QStringLiteral("login"), QStringLiteral("cancelled"));
           })
        << R"(event.kpivra.loginbarclosereason {"action":"login","reason":"cancelled"})";
}

void TestKPivraJsApi::hostEvents()
{
    QFETCH(HostAction, action);
    QFETCH(QString, expected);

    KPivraWebDialog *dialog = openDialog();
    QVERIFY(dialog);
    popuppage::listen(dialog, {QStringLiteral("event.kpivra.tabchange"), QStringLiteral("event.kpivra.mainwindowhide"),
                    QStringLiteral("event.kpivra.windowstatechange"), QStringLiteral("event.kpivra.geometrychange"),
                    QStringLiteral("event.kpivra.switchstatechange"), QStringLiteral("event.kpivra.cfxconfigurationchange"),
                    QStringLiteral("event.kpivra.notifygeneralrecommendactionmsg"),
                    QStringLiteral("event.kpivra.notifymouseleave"), QStringLiteral("event.kpivra.loginbarclosereason")});
    action(m_window.get(), dialog, &m_switches);
    QTRY_VERIFY2(popuppage::heard(dialog).contains(expected), qPrintable(popuppage::heard(dialog).join(QLatin1Char('\n'))));
}

void TestKPivraJsApi::eventsStayWithTheirPage()
{
    KPivraWebDialog *first = openDialog();
    KPivraWebDialog *second = openDialog();
    QVERIFY(first && second);
    popuppage::listen(first, {QStringLiteral("event.kpivra.msgarrive")});
    popuppage::listen(second, {QStringLiteral("event.kpivra.msgarrive")});

    first->onMsgArrive({QStringLiteral(R"({"for":"first"})")});
    QCOMPARE(popuppage::heard(first).size(), 1);
    QCOMPARE(popuppage::heard(second), QStringList());
}

void TestKPivraJsApi::queries_data()
{
    QTest::addColumn<HostAction>("setup");
    QTest::addColumn<QString>("callName");
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<Answer>("answer");

    const HostAction nothing = [](ShellMainWindow *, KPivraWebDialog *, HostSwitchSettings *) {};
    // Page pixels at the scale factor 1.5: device values divided and truncated.
    QTest::newRow("avatar geometry") << nothing << "getAvatarGeometry" << "{}" << Answer([](ShellMainWindow *window) {
        const QWidget *avatar = window->headerBar()->avatarWidget();
        const QPoint at = avatar->mapToGlobal(QPoint(0, 0));
        return QJsonObject{{QStringLiteral("x"), int(at.x() / 1.5)}, {QStringLiteral("y"), int(at.y() / 1.5)},
                           {QStringLiteral("width"), int(avatar->width() / 1.5)},
                           {QStringLiteral("height"), int(avatar->height() / 1.5)},
                           {QStringLiteral("callstatus"), QStringLiteral("ok")}};
    });
    QTest::newRow("no avatar shown")
        << HostAction([](ShellMainWindow *window, KPivraWebDialog *, HostSwitchSettings *) {
               window->headerBar()->setAvatarVisible(false);
           })
        << "getAvatarGeometry" << "{}" << fixed(R"({"callstatus":"error"})");
    QTest::newRow("avatar of an unknown dialog") << nothing << "getAvatarGeometry" << "{id: '9999'}"
                                                 << fixed(R"({"callstatus":"error"})");
    QTest::newRow("main window geometry")
        << HostAction([](ShellMainWindow *window, KPivraWebDialog *, HostSwitchSettings *) {
               window->setGeometry(140, 90, 901, 601);
           })
        << "getMainWindowGeometry" << "{}" << Answer([](ShellMainWindow *window) {
               return QJsonObject{{QStringLiteral("x"), 93}, {QStringLiteral("y"), 60}, {QStringLiteral("width"), 600},
                                  {QStringLiteral("height"), 400}, {QStringLiteral("max_width"), 11184810},
                                  {QStringLiteral("max_height"), 11184810},
                                  {QStringLiteral("min_width"), int(window->minimumWidth() / 1.5)},
                                  {QStringLiteral("min_height"), int(window->minimumHeight() / 1.5)},
                                  {QStringLiteral("dpi"), 1.5}, {QStringLiteral("callstatus"), QStringLiteral("ok")}};
           });
    QTest::newRow("maximised main window: state only")
        << HostAction([](ShellMainWindow *window, KPivraWebDialog *, HostSwitchSettings *) { window->showMaximized(); })
        << "getCurrentWindowState" << "{}" << fixed(R"({"state":2})");
    QTest::newRow("window state for an unknown dialog") << nothing << "getCurrentWindowState" << "{id: '9999'}"
                                                        << fixed(R"({"callstatus":"error"})");
    QTest::newRow("current tab type")
        << HostAction([](ShellMainWindow *window, KPivraWebDialog *, HostSwitchSettings *) {
               window->addTab(QStringLiteral("Slides"), QStringLiteral("wpp"));
           })
        << "getCurrentTabType" << "{}" << fixed(R"({"tabType":"wpp"})");
    QTest::newRow("screens in device pixels") << nothing << "getScreenList" << "{}" << Answer([](ShellMainWindow *) {
        QJsonObject list;
        const QList<QScreen *> screens = QGuiApplication::screens();
        for (int i = 0; i < screens.size(); ++i)
            list.insert(QString::number(i), QStringLiteral("(%1,%2)").arg(screens.at(i)->geometry().width())
                                                .arg(screens.at(i)->geometry().height()));
        return QJsonObject{{QStringLiteral("screenlist"), list}};
    });
    QTest::newRow("primary screen") << nothing << "getPrimaryScreenIndex" << "{}" << fixed(R"({"index":0})");
    QTest::newRow("current screen") << nothing << "getCurrentScreenIndex" << "{}" << fixed(R"({"index":0})");
    QTest::newRow("current screen of an unknown dialog") << nothing << "getCurrentScreenIndex" << "{id: '9999'}"
                                                         << fixed(R"({"index":0})");
    QTest::newRow("no backup centre window")
        << nothing << "getBackupCenterWndProperty" << "{}"
        << fixed(R"({"callstatus":"error","errormsg":"backupCenterWndProperty not found"})");
    QTest::newRow("backup centre window")
        << HostAction([](ShellMainWindow *window, KPivraWebDialog *, HostSwitchSettings *) {
               auto *backup = new BackupCenterWindow;
               backup->setParent(window, Qt::Window);
               qApp->setProperty("pBackupCenterWindow", QVariant::fromValue<void *>(backup));
           })
        << "getBackupCenterWndProperty" << "{}"
        << fixed(R"({"result":{"x":10,"y":20,"width":300,"height":200,"visible":false}})");
    const auto cloudService = [](const QStringList &types) {
        return HostAction([types](ShellMainWindow *, KPivraWebDialog *, HostSwitchSettings *) {
            auto *cloud = new HostCloudService;
            cloud->setRawUserTypeList(types);
            ShellApplication::instance()->setCloudSvrProxy(cloud);
        });
    };
    QTest::newRow("membership without a cloud service") << nothing << "getUserVipType" << "{}"
                                                        << fixed(R"({"result":"error"})");
    QTest::newRow("no membership types") << cloudService({}) << "getUserVipType" << "{}"
                                         << fixed(R"({"result":"error"})");
    QTest::newRow("membership types") << cloudService({QStringLiteral("a"), QStringLiteral("b")}) << "getUserVipType"
                                      << "{}" << fixed(R"({"callstatus":"ok","result":{"member_ids":"a,b"}})");
    QTest::newRow("relative path") << nothing << "getJoinPath" << "{path: 'a/b.json'}" << Answer([](ShellMainWindow *) {
        return QJsonObject{{QStringLiteral("result"),
                            HostDirs::appData(false) + QStringLiteral("/corvanta/qxo/addons/data/win-i386/kpivra/a/b.json")}};
    });
    QTest::newRow("absolute path") << nothing << "getJoinPath" << "{path: '/tmp/x.json'}"
                                   << fixed(R"({"result":"/tmp/x.json"})");
    const QString key = QString::fromLatin1(registryKey);
    const HostAction writeKey = [key](ShellMainWindow *, KPivraWebDialog *, HostSwitchSettings *) {
        const auto settings = platform::openRegistryKey(key);
        settings->setValue(QStringLiteral("colour"), QStringLiteral("amber"));
        settings->sync();
    };
    const QString keyLiteral = QString::fromUtf8(QJsonDocument(QJsonArray{key}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
    QTest::newRow("registry value") << writeKey << "getRegistryValue"
                                    << QStringLiteral("{filename: %1, key: 'colour', defaltval: 'none'}").arg(keyLiteral)
                                    << fixed(R"({"value":"amber"})");
    QTest::newRow("registry default") << writeKey << "getRegistryValue"
                                      << QStringLiteral("{filename: %1, key: 'size', defaltval: 'none'}").arg(keyLiteral)
                                      << fixed(R"({"value":"none"})");
    QTest::newRow("registry without a key") << writeKey << "getRegistryValue"
                                            << QStringLiteral("{filename: %1, key: ''}").arg(keyLiteral)
                                            << fixed(R"({"errormsg":"params error"})");
    QTest::newRow("registry path leaving the root")
        << writeKey << "getRegistryValue"
        << R"({filename: 'HKEY_CURRENT_USER\\..\\..\\..\\etc', key: 'colour', defaltval: 'none'})"
        << fixed(R"({"value":"none"})");
    QTest::newRow("switch on")
        << HostAction([](ShellMainWindow *, KPivraWebDialog *, HostSwitchSettings *switches) {
               switches->setSwitch(QStringLiteral("banner"), true);
           })
        << "querySwitch" << "{switchName: 'banner', default: false}" << fixed(R"({"result":true})");
    QTest::newRow("unknown switch: the default") << nothing << "querySwitch" << "{switchName: 'nosuch', default: true}"
                                                 << fixed(R"({"result":true})");
    QTest::newRow("no switch settings: the default")
        << HostAction([](ShellMainWindow *, KPivraWebDialog *, HostSwitchSettings *switches) {
               switches->setSwitch(QStringLiteral("banner"), false);
               HostApplication::instance()->setSwitchSettings(nullptr);
           })
        << "querySwitch" << "{switchName: 'banner', default: 'true'}" << fixed(R"({"result":true})");
    QTest::newRow("switch with type")
        << HostAction([](ShellMainWindow *, KPivraWebDialog *, HostSwitchSettings *switches) {
               switches->setSwitch(QStringLiteral("banner"), true, QStringLiteral("scene"));
           })
        << "querySwitchWithType" << "{switchName: 'banner', switchType: 'scene', default: false}"
        << fixed(R"({"result":true})");
    QTest::newRow("switch of another type") << nothing << "querySwitchWithType"
                                            << "{switchName: 'banner', switchType: 'other', default: false}"
                                            << fixed(R"({"result":false})");
    QTest::newRow("log line") << nothing << "writeLog" << "{info: 'page says hi'}" << fixed("{}");
}

void TestKPivraJsApi::queries()
{
    QFETCH(HostAction, setup);
    QFETCH(QString, callName);
    QFETCH(QString, arguments);
    QFETCH(Answer, answer);

    KPivraWebDialog *dialog = openDialog();
    QVERIFY(dialog);
    setup(m_window.get(), dialog, &m_switches);
    QCOMPARE(popuppage::call(dialog, callName, arguments), answer(m_window.get()));
    if (callName == QLatin1String("writeLog"))
        QVERIFY(records().contains(QStringLiteral("KPivraJsApi::writeLog page says hi ")));
}

// A page's registry read leaves the registry as it was, however much of the key is missing.
void TestKPivraJsApi::registryReadCreatesNothing()
{
    KPivraWebDialog *dialog = openDialog();
    QVERIFY(dialog);
    const auto tree = [this] {
        QStringList found;
        QDirIterator it(m_environment.registryRoot(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next();
        return found;
    };
    const QStringList before = tree();
    QCOMPARE(popuppage::call(dialog, QStringLiteral("getRegistryValue"),
                             QStringLiteral("{filename: 'HKEY_CURRENT_USER\\\\SOFTWARE\\\\nosuch\\\\deeper', key: 'k', "
                                            "defaltval: 'none'}")),
             object(R"({"value":"none"})"));
    QCOMPARE(tree(), before);
}

void TestKPivraJsApi::originalTabType()
{
    m_window->addTab(QStringLiteral("Document"), QStringLiteral("wps"));
    KPivraWebDialog *dialog = openDialog();
    QVERIFY(dialog);
    m_window->addTab(QStringLiteral("Sheet"), QStringLiteral("et"));
    QCOMPARE(popuppage::call(dialog, QStringLiteral("getOriginalTabType")), object(R"({"callstatus":"ok","tabType":"wps"})"));
    QCOMPARE(popuppage::call(dialog, QStringLiteral("getCurrentTabType")), object(R"({"tabType":"et"})"));
}

void TestKPivraJsApi::localValues()
{
    KPivraWebDialog *first = openDialog();
    KPivraWebDialog *second = openDialog();
    QVERIFY(first && second);
    const QJsonObject ok{{QStringLiteral("callstatus"), QStringLiteral("ok")}};
    QCOMPARE(popuppage::call(first, QStringLiteral("setLocalValue"), QStringLiteral("{key: 'seen', value: 'caf\u00e9 \u2713'}")), ok);
    QCOMPARE(popuppage::call(first, QStringLiteral("setLocalValue"), QStringLiteral("{key: 'Seen', value: 'other'}")), ok);
    QVERIFY(records().contains(QStringLiteral("KPivraJsApi::setLocalValue seen ")));

    // From another page; letter case makes another key.
    QCOMPARE(popuppage::call(second, QStringLiteral("getLocalValue"), QStringLiteral("{key: 'seen'}")),
             object(R"({"callstatus":"ok","result":"caf\u00e9 \u2713"})"));
    QCOMPARE(popuppage::call(second, QStringLiteral("getLocalValue"), QStringLiteral("{key: 'Seen'}")),
             object(R"({"callstatus":"ok","result":"other"})"));
    QCOMPARE(popuppage::call(second, QStringLiteral("getLocalValue"), QStringLiteral("{key: 'never'}")),
             object(R"({"callstatus":"error"})"));

    // Overwritten; and still there for the next controller's pages.
    QCOMPARE(popuppage::call(second, QStringLiteral("setLocalValue"), QStringLiteral("{key: 'seen', value: 'again'}")), ok);
    removeController();
    newController();
    KPivraWebDialog *later = openDialog();
    QVERIFY(later);
    QCOMPARE(popuppage::call(later, QStringLiteral("getLocalValue"), QStringLiteral("{key: 'seen'}")),
             object(R"({"callstatus":"ok","result":"again"})"));

    // And for a host process started afterwards.
    QProcess restarted;
    restarted.start(QStringLiteral(KPIVRA_COREPEER), {QStringLiteral("local-value"), QStringLiteral("seen")});
    QVERIFY(restarted.waitForFinished(10000));
    QCOMPARE(QString::fromUtf8(restarted.readAllStandardOutput()).trimmed(), QStringLiteral("value again"));
}

void TestKPivraJsApi::localValueRefusals_data()
{
    QTest::addColumn<QString>("arguments");

    QTest::newRow("empty value") << "{key: 'kept', value: ''}";
    QTest::newRow("no value") << "{key: 'kept'}";
    QTest::newRow("empty key") << "{key: '', value: 'v'}";
    QTest::newRow("no key") << "{value: 'v'}";
}

// Refused writes change nothing: an existing value cannot be emptied.
void TestKPivraJsApi::localValueRefusals()
{
    QFETCH(QString, arguments);

    KPivraWebDialog *dialog = openDialog();
    QVERIFY(dialog);
    QCOMPARE(popuppage::call(dialog, QStringLiteral("setLocalValue"), QStringLiteral("{key: 'kept', value: 'old'}")),
             object(R"({"callstatus":"ok"})"));
    QCOMPARE(popuppage::call(dialog, QStringLiteral("setLocalValue"), arguments), object(R"({"callstatus":"error"})"));
    QCOMPARE(popuppage::call(dialog, QStringLiteral("getLocalValue"), QStringLiteral("{key: 'kept'}")),
             object(R"({"callstatus":"ok","result":"old"})"));
}

// The registry shows neither the keys nor the values, and the names are plain tokens.
void TestKPivraJsApi::localValuesAreEncrypted()
{
    KPivraWebDialog *dialog = openDialog();
    QVERIFY(dialog);
    for (const char *key : {"visible-key", "k", "a key with / and + in it"}) {
        QCOMPARE(popuppage::call(dialog, QStringLiteral("setLocalValue"),
                      QStringLiteral("{key: '%1', value: 'secret-value-%1'}").arg(QLatin1String(key))),
                 object(R"({"callstatus":"ok"})"));
    }
    const auto store = platform::openRegistryKey(KPivraSettings::registryKeyPath() + QStringLiteral("\\local"));
    const QStringList names = store->childKeys();
    QCOMPARE(names.size(), 3);
    for (const QString &name : names)
        QVERIFY2(QRegularExpression(QStringLiteral("^[A-Za-z0-9_=-]+$")).match(name).hasMatch(), qPrintable(name));
    QVERIFY(store->childGroups().isEmpty());

    QDirIterator files(m_environment.registryRoot(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        QVERIFY2(!content.contains("secret-value") && !content.contains("visible-key"), qPrintable(file.fileName()));
    }
}

void TestKPivraJsApi::heartbeatInterval_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<int>("period");

    QTest::newRow("below the least") << "{interval: 500}" << 1000;
    QTest::newRow("above the most") << "{interval: 10000}" << 6000;
    QTest::newRow("not a number") << "{interval: 'abc'}" << 1000;
    QTest::newRow("within") << "{interval: 3000}" << 3000;
    QTest::newRow("as text") << "{interval: '2500'}" << 2500;
    QTest::newRow("missing") << "{}" << 1000;
}

void TestKPivraJsApi::heartbeatInterval()
{
    QFETCH(QString, arguments);
    QFETCH(int, period);

    KPivraWebDialog *dialog = openDialog();
    QVERIFY(dialog);
    QCOMPARE(popuppage::call(dialog, QStringLiteral("regHeartbeatMonitor"), arguments), none);
    QCOMPARE(recordsOf(QStringLiteral("KPivraJsApi::regHeartbeatMonitor")),
             QStringList{QStringLiteral("KPivraJsApi::regHeartbeatMonitor %1 ").arg(period)});
}

// Timeouts driven by hand: the first missed period only counts, a beat forgets it, the second
// missed period in a row closes the dialog.
void TestKPivraJsApi::heartbeatMisses()
{
    QPointer<KPivraWebDialog> dialog = openDialog();
    QVERIFY(dialog);
    auto *api = qobject_cast<KPivraJsApi *>(dialog->browserWidget()->jsApi());
    QVERIFY(api);
    QCOMPARE(popuppage::call(dialog, QStringLiteral("regHeartbeatMonitor"), QStringLiteral("{interval: 6000}")), none);

    api->onHeartBeatTimeout();
    QCOMPARE(popuppage::call(dialog, QStringLiteral("heartbeat")), none);
    api->onHeartBeatTimeout();
    QCoreApplication::processEvents();
    QVERIFY(dialog);
    QVERIFY(eventsNamed(QStringLiteral("ktovi_pivra_dialogclose")).isEmpty());

    api->onHeartBeatTimeout();
    QTRY_VERIFY(dialog.isNull());
    QCOMPARE(eventsNamed(QStringLiteral("ktovi_pivra_dialogclose")),
             QStringList{QStringLiteral("ktovi_pivra_dialogclose caller=client pb=1000")});
    QCOMPARE(recordsOf(QStringLiteral("KPivraJsApi::onHeartBeatTimeout")),
             (QStringList{QStringLiteral("KPivraJsApi::onHeartBeatTimeout 1 "),
                          QStringLiteral("KPivraJsApi::onHeartBeatTimeout 1 "),
                          QStringLiteral("KPivraJsApi::onHeartBeatTimeout 2 "),
                          QStringLiteral("KPivraJsApi::onHeartBeatTimeout about to close ")}));
}

void TestKPivraJsApi::heartbeatTimeoutClosesTheDialog()
{
    QPointer<KPivraWebDialog> dialog = openDialog();
    QVERIFY(dialog);
    QElapsedTimer elapsed;
    elapsed.start();
    QCOMPARE(popuppage::call(dialog, QStringLiteral("regHeartbeatMonitor"), QStringLiteral("{interval: 1000}")), none);

    QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), 6000);
    // Two whole periods without a beat.
    QVERIFY2(elapsed.elapsed() >= 1900, qPrintable(QString::number(elapsed.elapsed())));
    QCOMPARE(eventsNamed(QStringLiteral("ktovi_pivra_dialogclose")),
             QStringList{QStringLiteral("ktovi_pivra_dialogclose caller=client pb=1000")});
}

void TestKPivraJsApi::beatingPageStaysOpen()
{
    QPointer<KPivraWebDialog> dialog = openDialog();
    QVERIFY(dialog);
    QCOMPARE(popuppage::call(dialog, QStringLiteral("regHeartbeatMonitor"), QStringLiteral("{interval: 1000}")), none);
    popuppage::frame(dialog)
        ->evaluateJavaScript(QStringLiteral("setInterval(function () { kpivra.call('heartbeat'); }, 300);"));

    // About three periods of beats.
    QTRY_VERIFY_WITH_TIMEOUT(recordsOf(QStringLiteral("KPivraJsApi::heartbeat")).size() >= 10 || !dialog, 10000);
    QVERIFY2(dialog, qPrintable(records().filter(QStringLiteral("eart")).join(QLatin1Char('\n'))));
    QVERIFY(recordsOf(QStringLiteral("KPivraJsApi::onHeartBeatTimeout")).isEmpty());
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
    const QJsonObject settled =
        pagecall::settle(popuppage::frame(dialog),
                         QStringLiteral("kpivra.call('%1', %2)").arg(method, arguments));
    if (!reachesMethod) {
        QCOMPARE(settled.value(QStringLiteral("value")).toObject(),
                 object(R"({"callstatus":"error","errormsg":"malformed arguments"})"));
        QVERIFY(dialog);
        return;
    }
    if (method == QLatin1String("closeDialog") && !dialog) {
        QCOMPARE(settled, none); // the page went with its dialog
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
