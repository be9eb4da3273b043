#include "controllerfixture.h"
#include "base/logstream.h"
#include "core/kpivra.h"
#include "dialog/kpivrawebdialog.h"
#include "host/hostlog.h"
#include "host/shellmainwindow.h"
#include "httpfixture.h"
#include "net/pagepins.h"
#include "net/pagepolicy.h"
#include "shelltestmain.h"
#include "testenvironment.h"
#include "testsigner.h"

#include <QCryptographicHash>
#include <QScopeGuard>
#include <QtTest>

#include <memory>

using namespace controllerfixture;
using Style = pagesignature::BlockStyle;

namespace {

QByteArray hashSource(const QByteArray &script)
{
    return "'sha256-" + QCryptographicHash::hash(script, QCryptographicHash::Sha256).toBase64() + "'";
}

QList<QByteArray> traces(const HttpFixture &server)
{
    QList<QByteArray> found;
    for (const QByteArray &target : server.targets()) {
        if (target.startsWith("/trace/") && target != "/trace/done" && !found.contains(target))
            found.append(target);
    }
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace

class TestPagePolicy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void inlineScriptsByHash_data();
    void inlineScriptsByHash();
    void whatRunsInACheckedPage_data();
    void whatRunsInACheckedPage();

private:
    TestEnvironment m_environment{QStringLiteral("tst_pagepolicy")};
    const QString m_logFile = m_environment.tempPath(QStringLiteral("host.log"));
    std::unique_ptr<ShellMainWindow> m_window;
};

void TestPagePolicy::initTestCase()
{
    HostLog::setLogFile(m_logFile);
    QVERIFY(QDir::setCurrent(m_environment.tempPath(QString())));
    m_window = std::make_unique<ShellMainWindow>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestPagePolicy::cleanup()
{
    removeController();
    LogStream::setLogEnabled(false);
}

void TestPagePolicy::inlineScriptsByHash_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QList<QByteArray>>("inlineScripts"); // whose hashes the policy lists

    QTest::newRow("none") << QByteArray("<html><body><p>offer</p></body></html>") << QList<QByteArray>{};
    QTest::newRow("two, one repeated, letter case")
        << QByteArray("<script>a();</script><p>x</p><SCRIPT type='text/javascript'>b();</Script><script>a();</script>")
        << QList<QByteArray>{"a();", "b();"};
    QTest::newRow("external script: its content is not run")
        << QByteArray("<script src='/app.js'>ignored();</script><script\nsrc=\"/b.js\"></script>") << QList<QByteArray>{};
    QTest::newRow("a quoted '>' in the start tag")
        << QByteArray("<script data-x='a>b'>c();</script>") << QList<QByteArray>{"c();"};
    QTest::newRow("commented out") << QByteArray("<!-- <script>old();</script> --><script>now();</script>")
                                   << QList<QByteArray>{"now();"};
    QTest::newRow("other tags that begin alike") << QByteArray("<scripts>no();</scripts><noscript>x</noscript>")
                                                 << QList<QByteArray>{};
    QTest::newRow("unterminated: up to the end")
        << QByteArray("<script>tail();") << QList<QByteArray>{"tail();"};
}

void TestPagePolicy::inlineScriptsByHash()
{
    QFETCH(QByteArray, page);
    QFETCH(QList<QByteArray>, inlineScripts);

    QByteArray sources = "http:";
    for (const QByteArray &script : qAsConst(inlineScripts))
        sources += ' ' + hashSource(script);
    const QByteArray rest = "; object-src 'none'; frame-src 'none'; child-src 'none'; connect-src http:";
    QCOMPARE(pagepolicy::forPage(page, false), "script-src " + sources + rest);
    QCOMPARE(pagepolicy::forPage(page, true), "script-src " + sources + " 'unsafe-eval'" + rest);
}

// A signed page with a signed script, each piece of code leaving a trace on the server when
// it runs; the engine enforces the policy that the plug-in adds to the page.
void TestPagePolicy::whatRunsInACheckedPage_data()
{
    QTest::addColumn<QByteArray>("inlineScript"); // in the signed page, after its script
    QTest::addColumn<QByteArray>("code");         // of the signed script; trace(name) is defined
    QTest::addColumn<bool>("allowPageEval");
    QTest::addColumn<QByteArray>("serverPolicy"); // a Content-Security-Policy of the page's reply
    QTest::addColumn<QList<QByteArray>>("expectTraces");

    const QList<QByteArray> none;
    QTest::newRow("the signed script") << QByteArray() << QByteArray("trace('script');") << false << QByteArray()
                                       << QList<QByteArray>{"/trace/script"};
    QTest::newRow("the page's own inline script")
        << QByteArray("trace('inline');") << QByteArray() << false << QByteArray()
        << QList<QByteArray>{"/trace/inline"};
    const QByteArray textToCode = "try { eval(\"trace('eval')\"); } catch (e) {}"
                                  "try { new Function(\"trace('function')\")(); } catch (e) {}"
                                  "try { setTimeout(\"trace('timer')\", 0); } catch (e) {}";
    QTest::newRow("eval, new Function, timer from text") << QByteArray() << textToCode << false << QByteArray() << none;
    QTest::newRow("the same with allowPageEval")
        << QByteArray() << textToCode << true << QByteArray()
        << QList<QByteArray>{"/trace/eval", "/trace/function", "/trace/timer"};
    QTest::newRow("a policy that the server sends is replaced")
        << QByteArray() << textToCode << false << QByteArray("script-src * 'unsafe-inline' 'unsafe-eval'") << none;
    QTest::newRow("script element with text put in by script")
        << QByteArray()
        << QByteArray("var s = document.createElement('script'); s.textContent = \"trace('injected')\";"
                      "document.body.appendChild(s);")
        << true << QByteArray() << none;
    QTest::newRow("handler in fetched markup")
        << QByteArray()
        << QByteArray("document.body.insertAdjacentHTML('beforeend', \"<img src='/pixel.png' onload=\\\"trace('handler')\\\">\");")
        << true << QByteArray() << none;
    QTest::newRow("javascript: URL")
        << QByteArray()
        << QByteArray("var a = document.createElement('a'); a.href = \"javascript:trace('jsurl')\";"
                      "document.body.appendChild(a); a.click();")
        << true << QByteArray() << none;
    QTest::newRow("script from a data: URL")
        << QByteArray()
        << QByteArray("var s = document.createElement('script'); s.src = \"data:text/javascript,trace('data')\";"
                      "document.body.appendChild(s);")
        << true << QByteArray() << none;
    QTest::newRow("script from a blob: URL")
        << QByteArray()
        << QByteArray("var s = document.createElement('script');"
                      "s.src = URL.createObjectURL(new Blob([\"trace('blob')\"], {type: 'text/javascript'}));"
                      "document.body.appendChild(s);")
        << true << QByteArray() << none;
    // Never even requested.
    QTest::newRow("plug-in object")
        << QByteArray()
        << QByteArray("var o = document.createElement('object'); o.type = 'image/svg+xml'; o.data = '/trace/object';"
                      "document.body.appendChild(o);")
        << true << QByteArray() << none;
    QTest::newRow("frame")
        << QByteArray()
        << QByteArray("var f = document.createElement('iframe'); f.src = '/trace/frame'; document.body.appendChild(f);")
        << true << QByteArray() << none;
    // Its bytes would reach the page beside the network access manager.
    QTest::newRow("WebSocket")
        << QByteArray() << QByteArray("try { new WebSocket('ws://' + location.host + '/trace/socket'); } catch (e) {}")
        << true << QByteArray() << none;
}

void TestPagePolicy::whatRunsInACheckedPage()
{
    QFETCH(QByteArray, inlineScript);
    QFETCH(QByteArray, code);
    QFETCH(bool, allowPageEval);
    QFETCH(QByteArray, serverPolicy);
    QFETCH(QList<QByteArray>, expectTraces);

    writeSettings({{QStringLiteral("enableVerify"), 1}, {QStringLiteral("allowPageEval"), allowPageEval}});
    newController();
    LogStream::setLogEnabled(true);
    HttpFixture server;
    QVERIFY(server.listen());
    QByteArray page = "<html><head><title>pop</title></head><body><p>offer</p><script src='/code.js'></script>";
    if (!inlineScript.isEmpty())
        page += "<script>" + inlineScript + "</script>";
    // The image that fetched markup shows is pinned, so that it loads.
    page += "</body></html>" + pagepins::declaration({{"/pixel.png", pagepins::digestOf(HttpFixture::pixel())}});
    HttpFixture::Headers headers;
    if (!serverPolicy.isEmpty())
        headers.append({"Content-Security-Policy", serverPolicy});
    server.setContent("/pop.html", "text/html", testSigner().signContent(Style::Html, page), headers);
    server.setContent("/code.js", "text/javascript",
                      testSigner().signContent(Style::Script,
                                               "function trace(name) { new Image().src = '/trace/' + name; }" + code
                                                   + ";setTimeout(function () { trace('done'); }, 300);"));
    server.setPixel("/pixel.png");
    for (const char *name : {"script", "inline", "eval", "function", "timer", "done"})
        server.setTrace(QByteArray("/trace/") + name);

    QPointer<KPivraWebDialog> dialog = new KPivraWebDialog(m_window.get());
    const auto removeDialog = qScopeGuard([&dialog] { delete dialog; });
    dialog->setUrl(server.url("/pop.html").toString());
    dialog->setUseOffScreenRendering(false);
    dialog->setBridgeFactory(KPivra::bridgeFactory());
    dialog->initWebview();

    QTRY_VERIFY(server.targets().contains("/trace/done"));
    QTRY_COMPARE(traces(server), expectTraces);
    QVERIFY(dialog);
}

KPIVRA_SHELL_TEST_MAIN(TestPagePolicy)
#include "tst_pagepolicy.moc"
