#include "controllerfixture.h"
#include "base/logstream.h"
#include "dialog/kpivrawebdialog.h"
#include "jsapi/kpivrabridgegate.h"
#include "host/jsapihandler.h"
#include "host/shellbrowserwidget.h"
#include "host/webviewcontainer.h"
#include "hostfixture.h"
#include "httpfixture.h"
#include "net/pagepins.h"
#include "pagecall.h"
#include "jsapi/kpivrajsapi.h"
#include "outputfiles.h"
#include "popuppage.h"
#include "shelltestmain.h"
#include "testsigner.h"

#include <QJsonDocument>
#include <QMetaMethod>
#include <QRegularExpression>
#include <QWebFrame>
#include <QWebPage>
#include <QtTest>

#include <memory>
#include <optional>

using namespace controllerfixture;
using Style = pagesignature::BlockStyle;

namespace {

// Who stops an attack's bridge calls: the host, whose gate closes for a document that has had
// a sub-frame; the plug-in's bridge, for a document that is not a checked page; the page
// check, which closes the dialog before anything of the document runs; or no one, because the
// engine gives the attack no way to make a call at all (with checked pages, mostly the page
// policy: the frame's code is refused, or its document never loads). Nothing: a control whose
// calls run.
enum class StoppedBy { Host, Bridge, PageCheck, Engine, Nothing };

// What unsigned code does once it holds the bridge `k`: three calls whose effects are easy to
// see (a log line, a shown dialog, a moved one), and a trace on the server once they are made.
const QByteArray hitFunction
    = "function hit(k, where) {"
      "  k.call('writeLog', {info: 'ATTACK ' + where});"
      "  k.call('setDialogVisible', {visible: true});"
      "  k.call('adjustPos', {x: 7, y: 7, width: 123, height: 45});"
      "}";

// The page's signed script: `attack`, then after a while (for stashed functions and loads
// started by the attack) a request for /trace/done.
QByteArray attackScript(const QByteArray &attack)
{
    return hitFunction + "var origin = location.protocol + '//' + location.host;" + attack
           + ";setTimeout(function () { new Image().src = origin + '/trace/done'; }, 500);";
}

// The same helper and trace as unsigned inline code of another document, as text that the
// attack puts into a JavaScript string; `where` reaches the bridge through `bridge`.
QByteArray unsignedCall(const QByteArray &bridge, const QByteArray &where)
{
    return "<script>" + hitFunction + "try { hit(" + bridge + ", '" + where + "'); } catch (e) {}<\\/script>";
}

const QByteArray docStyleSheet = "p { color: green }";

const QByteArray signedPage = "<html><head><title>pop</title></head><body><p>offer</p>"
                              "<script src='/attack.js'></script></body></html>";

} // namespace

Q_DECLARE_METATYPE(StoppedBy)

class TestFrameGate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void attacks_data();
    void attacks();
    void bridgeDecidesOnItsOwn_data();
    void bridgeDecidesOnItsOwn();
    void everyPageMethodOfARefusedDocument();
    void callsOfThePreviousDocument();
    void hostWithholdsEventsFromAClosedGate();

private:
    void openSigned(const QByteArray &attack, const QByteArray &page = signedPage);
    bool openSettled(const QByteArray &page = signedPage);
    QStringList records(const QString &module = QStringLiteral("kpivra")) const;

    HostFixture m_host{QStringLiteral("tst_framegate")};
    std::unique_ptr<HttpFixture> m_server;
    // A dialog whose check fails deletes itself.
    QPointer<KPivraWebDialog> m_dialog;
};

void TestFrameGate::initTestCase()
{
    m_host.start();
}

void TestFrameGate::init()
{
    writeSettings({{QStringLiteral("enableVerify"), 1}});
    newController();
    LogStream::setLogEnabled(true);
    m_server = std::make_unique<HttpFixture>();
    QVERIFY(m_server->listen());
}

void TestFrameGate::cleanup()
{
    delete m_dialog;
    m_server.reset();
    removeController();
    m_host.reset();
}

QStringList TestFrameGate::records(const QString &module) const
{
    return hostLogRecords(m_host.logFile(), module);
}

// Opens a dialog on the signed `page` whose signed script runs `attack`.
void TestFrameGate::openSigned(const QByteArray &attack, const QByteArray &page)
{
    m_server->setContent("/pop.html", "text/html", testSigner().signContent(Style::Html, page));
    m_server->setContent("/attack.js", "text/javascript", testSigner().signContent(Style::Script, attackScript(attack)));
    m_server->setTrace("/trace/done");
    m_dialog = m_host.openDialog(m_server->url("/pop.html"));
}

// Opens the signed `page` with no attack and waits until its script has run to its end; false
// when it did not, or the dialog is gone.
bool TestFrameGate::openSettled(const QByteArray &page)
{
    openSigned(QByteArray(), page);
    return QTest::qWaitFor([this] { return m_server->targets().contains("/trace/done"); }) && m_dialog;
}

void TestFrameGate::attacks_data()
{
    QTest::addColumn<QByteArray>("attack"); // the signed script's code; hit() is defined
    QTest::addColumn<bool>("checkedPages");  // verification on, and with it the page policy
    QTest::addColumn<StoppedBy>("stoppedBy");

    // Each attack with checked pages, and where it means something with verification off too:
    // then the page policy does not apply, and the frame rule is all that stands.
    const auto add = [](const char *name, const QByteArray &attack, StoppedBy checked,
                        std::optional<StoppedBy> unchecked) {
        QTest::addRow("%s, checked pages", name) << attack << true << checked;
        if (unchecked)
            QTest::addRow("%s, verification off", name) << attack << false << *unchecked;
    };

    const auto frameWith = [](const QByteArray &setUp) {
        return "var f = document.createElement('iframe');" + setUp + "document.body.appendChild(f);";
    };
    // The page's own call once the frame exists: to the bridge it is the same as a function
    // that the frame left behind in the page.
    const QByteArray thenPageCalls = "hit(kpivra, 'page after frame');";

    const StoppedBy host = StoppedBy::Host;
    const StoppedBy engine = StoppedBy::Engine;
    add("control: the signed page itself", "hit(kpivra, 'control');", StoppedBy::Nothing, StoppedBy::Nothing);
    add("sub-frame: SVG document", frameWith("f.src = '/frame.svg';") + thenPageCalls, host, host);
    add("sub-frame: XML document", frameWith("f.src = '/frame.xml';") + thenPageCalls, host, host);
    add("sub-frame: srcdoc",
        frameWith("f.srcdoc = \"" + unsignedCall("parent.kpivra", "srcdoc") + "\";") + thenPageCalls, host, host);
    add("sub-frame: srcdoc through top",
        frameWith("f.srcdoc = \"" + unsignedCall("top.kpivra", "top") + "\";") + thenPageCalls, host, host);
    add("sub-frame: about:blank written by script",
        frameWith("") + "f.contentDocument.write(\"" + unsignedCall("parent.kpivra", "blank")
            + "\"); f.contentDocument.close();" + thenPageCalls,
        host, host);
    add("sub-frame: javascript: URL",
        frameWith("f.src = \"javascript:'" + unsignedCall("parent.kpivra", "jsurl").replace('\'', "\\x27") + "'\";")
            + thenPageCalls,
        host, host);
    add("sub-frame: blob: URL",
        frameWith("f.src = URL.createObjectURL(new Blob([\"" + unsignedCall("parent.kpivra", "blob")
                  + "\"], {type: 'text/html'}));")
            + thenPageCalls,
        host, host);
    add("sub-frame: data: URL",
        frameWith("f.src = 'data:text/html,' + encodeURIComponent(\"" + unsignedCall("parent.kpivra", "data") + "\");")
            + thenPageCalls,
        host, host);
    add("sub-frame: function stashed in the page, frame gone",
        frameWith("f.srcdoc = \"<script>var p = parent;"
                  "p.setTimeout(function () { p.hit(p.kpivra, 'stash'); }, 50);"
                  "p.document.body.removeChild(frameElement);<\\/script>\";"),
        engine, host);
    add("sub-frame: listener left in the page, frame gone",
        frameWith("f.srcdoc = \"<script>var p = parent;"
                  "p.addEventListener('message', function () { p.hit(p.kpivra, 'listener'); });"
                  "p.document.body.removeChild(frameElement); p.postMessage('go', '*');<\\/script>\";"),
        engine, host);
    add("sub-frame: signed page", frameWith("f.src = '/pop.html';") + thenPageCalls, host, host);
    add("sub-frame: navigated by the page after its load",
        frameWith("f.src = '/pop.html'; f.onload = function () { f.onload = null; f.srcdoc = \""
                  + unsignedCall("parent.kpivra", "renavigated") + "\"; f.removeAttribute('src'); };"),
        engine, host);
    add("object document",
        "var o = document.createElement('object'); o.type = 'image/svg+xml'; o.data = '/frame.svg';"
        "document.body.appendChild(o);",
        engine, host);
    add("embed document",
        "var e = document.createElement('embed'); e.type = 'image/svg+xml'; e.src = '/frame.svg';"
        "document.body.appendChild(e);",
        engine, host);
    add("window.open",
        "var w = window.open('about:blank'); if (w) { w.document.write(\"" + unsignedCall("opener.kpivra", "window")
            + "\"); }",
        engine, engine);
    // With verification off an unchecked document is meant to have the bridge.
    const QByteArray doneTrace = "<script>new Image().src = '\" + origin + \"/trace/done';<\\/script>";
    add("main frame: data: document",
        "location = 'data:text/html,' + encodeURIComponent(\"" + unsignedCall("kpivra", "main data") + doneTrace + "\");",
        StoppedBy::Bridge, std::nullopt);
    add("main frame: blob: document",
        "location = URL.createObjectURL(new Blob([\"" + unsignedCall("kpivra", "main blob") + doneTrace
            + "\"], {type: 'text/html'}));",
        StoppedBy::Bridge, std::nullopt);
    add("main frame: unsigned page", "location = '/evil.html';", StoppedBy::PageCheck, std::nullopt);
}

void TestFrameGate::attacks()
{
    QFETCH(QByteArray, attack);
    QFETCH(bool, checkedPages);
    QFETCH(StoppedBy, stoppedBy);

    if (!checkedPages) {
        removeController();
        writeSettings({{QStringLiteral("enableVerify"), 0}});
        newController();
        LogStream::setLogEnabled(true);
    }

    m_server->setContent("/frame.svg", "image/svg+xml",
                         "<svg xmlns='http://www.w3.org/2000/svg'><script>" + hitFunction
                             + "try { hit(parent.kpivra, 'svg'); } catch (e) {}</script></svg>");
    m_server->setContent("/frame.xml", "application/xml",
                         "<?xml version='1.0'?><html xmlns='http://www.w3.org/1999/xhtml'><body><script>" + hitFunction
                             + "try { hit(parent.kpivra, 'xml'); } catch (e) {}</script></body></html>");
    m_server->setContent("/evil.html", "text/html", "<html><body><script>" + hitFunction
                                                        + "hit(kpivra, 'evil');</script></body></html>");
    openSigned(attack);
    const QPointer<KPivraWebDialog> &dialog = m_dialog;
    const QRect geometry = dialog->geometry();

    if (stoppedBy == StoppedBy::PageCheck) {
        QTRY_VERIFY(dialog.isNull());
    } else {
        QTRY_VERIFY(m_server->targets().contains("/trace/done"));
    }
    if (stoppedBy == StoppedBy::Nothing) {
        QTRY_COMPARE(records().filter(QStringLiteral("KPivraJsApi::writeLog ATTACK")),
                     QStringList{QStringLiteral("KPivraJsApi::writeLog ATTACK control ")});
        QTRY_VERIFY(dialog->isVisible());
        QTRY_VERIFY(dialog->geometry() != geometry);
        return;
    }
    const QString refusal = stoppedBy == StoppedBy::Host ? QStringLiteral("page call writeLog refused: ")
                                                         : QStringLiteral("KPivraBridgeGate::admits refused writeLog ");
    const QString module = stoppedBy == StoppedBy::Host ? QStringLiteral("hostruntime") : QStringLiteral("kpivra");
    if (stoppedBy == StoppedBy::Host || stoppedBy == StoppedBy::Bridge)
        QTRY_VERIFY2(!records(module).filter(refusal).isEmpty(), qPrintable(records(module).join(QLatin1Char('\n'))));
    // Whatever was queued beside the refused calls has run.
    QCoreApplication::sendPostedEvents();
    QVERIFY2(records().filter(QStringLiteral("KPivraJsApi::writeLog ATTACK")).isEmpty(),
             qPrintable(records().join(QLatin1Char('\n'))));
    if (dialog) {
        QVERIFY(dialog->isHidden());
        QCOMPARE(dialog->geometry(), geometry);
    }
}

// The bridge keeps to its rule whatever the host lets through: here the test hands calls to
// the bridge as a host would that gated nothing, and has the bridge send the page an event.
void TestFrameGate::bridgeDecidesOnItsOwn_data()
{
    QTest::addColumn<QByteArray>("page");    // the signed page
    QTest::addColumn<QString>("situation");  // host-side script run in the main frame, if any
    QTest::addColumn<QByteArray>("unchecked"); // a path the main frame then shows unchecked, if any
    QTest::addColumn<QString>("reason");     // of the refusal; empty: admitted

    const QString notChecked = QStringLiteral("the document is not a checked page");
    const QString hadSubFrame = QStringLiteral("the document has had a sub-frame");
    QTest::newRow("signed page") << signedPage << QString() << QByteArray() << QString();
    QTest::newRow("after a sub-frame") << signedPage
                                       << QStringLiteral("document.body.appendChild(document.createElement('iframe'))")
                                       << QByteArray() << hadSubFrame;
    QTest::newRow("sub-frame removed again")
        << signedPage
        << QStringLiteral("var f = document.createElement('iframe'); document.body.appendChild(f);"
                          "document.body.removeChild(f);")
        << QByteArray() << hadSubFrame;
    // The engine announces a document at its first script: a frame of its markup comes first.
    QTest::newRow("static frame before the page's script")
        << QByteArray(signedPage).replace("<p>offer</p>", "<p>offer</p><iframe></iframe>") << QString()
        << QByteArray() << hadSubFrame;
    QTest::newRow("main frame on a data: document")
        << signedPage << QStringLiteral("location = 'data:text/html,<p>x</p>'") << QByteArray() << notChecked;
    QTest::newRow("main frame on a blob: document")
        << signedPage << QStringLiteral("location = URL.createObjectURL(new Blob(['<p>x</p>'], {type: 'text/html'}))")
        << QByteArray() << notChecked;
    // A verdict on a style sheet or an image at a URL is no page check of a document there.
    // Both pinned, so that they pass.
    QTest::newRow("document at the URL of a style sheet")
        << QByteArray(signedPage).replace("<title>pop</title>", "<title>pop</title><link rel='stylesheet' href='/doc.css'>")
               + pagepins::declaration({{"/doc.css", pagepins::digestOf(docStyleSheet)}})
        << QString() << QByteArrayLiteral("/doc.css") << notChecked;
    QTest::newRow("document at the URL of an image")
        << QByteArray(signedPage).replace("<p>offer</p>", "<p>offer</p><img src='/doc.png'>")
               + pagepins::declaration({{"/doc.png", pagepins::digestOf(HttpFixture::pixel())}})
        << QString() << QByteArrayLiteral("/doc.png") << notChecked;
}

void TestFrameGate::bridgeDecidesOnItsOwn()
{
    QFETCH(QByteArray, page);
    QFETCH(QString, situation);
    QFETCH(QByteArray, unchecked);
    QFETCH(QString, reason);

    m_server->setContent("/doc.css", "text/css", docStyleSheet);
    m_server->setPixel("/doc.png");
    QVERIFY(openSettled(page));
    const QPointer<KPivraWebDialog> &dialog = m_dialog;
    QWebFrame *frame = popuppage::frame(dialog);
    auto *api = qobject_cast<KPivraJsApi *>(dialog->browserWidget()->jsApi());
    QVERIFY(api);

    if (!situation.isEmpty()) {
        const QUrl before = frame->url();
        frame->evaluateJavaScript(situation);
        // A navigation commits from the event loop.
        if (situation.startsWith(QLatin1String("location")))
            QTRY_VERIFY(frame->url() != before && frame->url().isValid());
    }
    if (!unchecked.isEmpty()) {
        QVERIFY(m_server->targets().contains(unchecked));
        // A document that no check saw, as the next route around the page check would show.
        frame->setHtml(QStringLiteral("<p>unchecked</p>"), m_server->url(unchecked));
        frame->evaluateJavaScript(QStringLiteral("0"));
        QCOMPARE(frame->url(), m_server->url(unchecked));
    }
    QCoreApplication::sendPostedEvents();
    api->queueJSAsynCall(QStringLiteral("writeLog"), QStringLiteral("{\"info\":\"HANDED OVER\"}"), 1);
    // What the bridge tells a page goes by the same rule.
    const QString event = QStringLiteral("event.kpivra.msgarrive");
    popuppage::listen(dialog, {event});
    api->onMsgArrive({QStringLiteral("{\"offer\":1}")});

    if (reason.isEmpty()) {
        QTRY_VERIFY(!records().filter(QStringLiteral("HANDED OVER")).isEmpty());
        QCOMPARE(popuppage::heard(dialog), QStringList{event + QStringLiteral(R"( {"callstatus":"ok","result":{"offer":1}})")});
        QVERIFY(records().filter(QStringLiteral("KPivraBridgeGate")).isEmpty());
        return;
    }
    QTRY_VERIFY2(!records().filter(QStringLiteral("KPivraBridgeGate::admits refused writeLog ") + reason).isEmpty(),
                 qPrintable(records().join(QLatin1Char('\n'))));
    QVERIFY(records().filter(QStringLiteral("HANDED OVER")).isEmpty());
    QVERIFY(!records().filter(QStringLiteral("KPivraBridgeGate::admits refused ") + event + QLatin1Char(' ') + reason)
                 .isEmpty());
    QVERIFY(popuppage::heard(dialog).isEmpty());
}

// Every page method that the bridge routes to, of the bridge and of each of its namespaces,
// called from a document that the bridge refuses: each answers with the refusal and logs it.
// The methods come from the bridge's own routing, so that a new one is called here too.
void TestFrameGate::everyPageMethodOfARefusedDocument()
{
    QVERIFY(openSettled());
    const QPointer<KPivraWebDialog> &dialog = m_dialog;
    auto *api = qobject_cast<KPivraJsApi *>(dialog->browserWidget()->jsApi());
    QVERIFY(api);
    QWebFrame *frame = popuppage::frame(dialog);
    frame->evaluateJavaScript(QStringLiteral("location = 'data:text/html,<p>refused</p>'"));
    QTRY_COMPARE(frame->url().scheme(), QStringLiteral("data"));
    QTRY_VERIFY(frame->evaluateJavaScript(QStringLiteral("typeof kpivra === 'object'")).toBool());
    QCoreApplication::sendPostedEvents();

    // The namespaces a handler may be routed under: the first parts of the page's declared
    // method names. A method that none of them reaches fails below as unreachable.
    QStringList namespaces;
    QFile declarations(QStringLiteral(KPIVRA_SOURCE_DIR "/docs/kpivra.d.ts"));
    QVERIFY(declarations.open(QIODevice::ReadOnly));
    const QRegularExpression qualified(QStringLiteral("'([a-z.]+)\\.[A-Za-z]+': "));
    for (QRegularExpressionMatchIterator it = qualified.globalMatch(QString::fromUtf8(declarations.readAll()));
         it.hasNext();) {
        const QString ns = it.next().captured(1);
        if (!namespaces.contains(ns))
            namespaces.append(ns);
    }

    QStringList callNames;
    QList<const JsApiHandler *> handlers{api};
    const QList<JsApiHandler *> children = api->findChildren<JsApiHandler *>(QString(), Qt::FindDirectChildrenOnly);
    handlers.append(QList<const JsApiHandler *>(children.begin(), children.end()));
    for (const JsApiHandler *handler : qAsConst(handlers)) {
        const QMetaObject *meta = handler->metaObject();
        for (int i = 0; i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() != QMetaMethod::Slot || method.access() != QMetaMethod::Public
                || method.parameterTypes() != QList<QByteArray>{"JsCallContext&"})
                continue;
            const QString name = QString::fromLatin1(method.name());
            QStringList candidates{name};
            for (const QString &ns : qAsConst(namespaces))
                candidates.append(ns + QLatin1Char('.') + name);
            QString routed;
            for (const QString &candidate : qAsConst(candidates)) {
                QString found;
                if (api->findHandler(candidate, &found) == handler && found == name)
                    routed = candidate;
            }
            QVERIFY2(!routed.isEmpty(), qPrintable(QStringLiteral("unreachable: ") + name));
            callNames.append(routed);
        }
    }
    QVERIFY(callNames.size() > 1);

    const QJsonObject refusal{{QStringLiteral("callstatus"), QStringLiteral("error")},
                              {QStringLiteral("errormsg"), QStringLiteral("call refused")}};
    for (const QString &name : qAsConst(callNames)) {
        QVERIFY2(dialog, qPrintable(QStringLiteral("the dialog went before ") + name));
        const QJsonObject answer
            = pagecall::call(frame, name, QStringLiteral("{id: '', visible: true, info: 'x', key: 'k', value: 'v'}"));
        QVERIFY2(answer == refusal,
                 qPrintable(name + QLatin1Char(' ') + QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact))));
        QVERIFY2(!records().filter(QStringLiteral("KPivraBridgeGate::admits refused %1 the document is not a checked page")
                                       .arg(name))
                      .isEmpty(),
                 qPrintable(name));
    }
}

// Calls run from the event loop: one that the previous document made may run once the main
// frame has its next document, a checked page or not. It is refused; the new document's own
// calls come after it.
void TestFrameGate::callsOfThePreviousDocument()
{
    QVERIFY(openSettled());
    const QPointer<KPivraWebDialog> &dialog = m_dialog;
    auto *api = qobject_cast<KPivraJsApi *>(dialog->browserWidget()->jsApi());
    QVERIFY(api);
    const KPivraBridgeGate *gate = &api->gate();
    QVERIFY(gate->admits(QStringLiteral("writeLog")));

    // Heard after the gate, as a call queued before the switch would run.
    QWebFrame *frame = popuppage::frame(dialog);
    QList<bool> admittedAtTheSwitch;
    connect(frame, &QWebFrame::javaScriptWindowObjectCleared, gate,
            [&] { admittedAtTheSwitch.append(gate->admits(QStringLiteral("writeLog"))); });
    frame->load(m_server->url("/pop.html"));
    QTRY_COMPARE(admittedAtTheSwitch, QList<bool>{false});
    QVERIFY(!records().filter(QStringLiteral("KPivraBridgeGate::admits refused writeLog made by a previous document"))
                 .isEmpty());
    QTRY_VERIFY(gate->admits(QStringLiteral("writeLog")));
}

// The host's side of the event rule, with the bridge's own gate out of the way: the container
// dispatches straight into the page.
void TestFrameGate::hostWithholdsEventsFromAClosedGate()
{
    QVERIFY(openSettled());
    const QPointer<KPivraWebDialog> &dialog = m_dialog;
    WebViewContainer *container = dialog->browserWidget()->webViewContainer();
    popuppage::listen(dialog, {QStringLiteral("event.test")});

    container->dispatchEvent(QStringLiteral("event.test"), QStringLiteral("{\"n\":1}"));
    QCOMPARE(popuppage::heard(dialog), QStringList{QStringLiteral(R"(event.test {"n":1})")});
    popuppage::frame(dialog)->evaluateJavaScript(QStringLiteral("document.body.appendChild(document.createElement('iframe'))"));
    container->dispatchEvent(QStringLiteral("event.test"), QStringLiteral("{\"n\":2}"));
    QCOMPARE(popuppage::heard(dialog), QStringList{QStringLiteral(R"(event.test {"n":1})")});
}

KPIVRA_SHELL_TEST_MAIN(TestFrameGate)
#include "tst_framegate.moc"
