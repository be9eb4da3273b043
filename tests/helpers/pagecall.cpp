/*
 * Runs JavaScript in a page and brings the outcome back by polling, since evaluateJavaScript()
 * returns before a Promise settles. settle() has the page store the outcome as JSON text in a
 * numbered slot of its window; call() wraps a bridge call in it and unpacks the value.
 * serveLoadMarkedPage() makes pages whose load a test can wait for.
 */
#include "pagecall.h"

#include "pages/pageserver.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QPointer>
#include <QTest>
#include <QWebFrame>
#include <QWebPage>
#include <QWebView>

namespace pagecall {

QWebFrame *mainFrame(QWidget *webView)
{
    auto *view = qobject_cast<QWebView *>(webView);
    if (!view && webView)
        view = webView->findChild<QWebView *>();
    return view ? view->page()->mainFrame() : nullptr;
}

QJsonObject settle(QWebFrame *frame, const QString &expression, int timeoutMs)
{
    // A slot of its own for each evaluation: an answer that comes after its wait timed out cannot
    // be taken for a later one's.
    static int lastKey = 0;
    const QString slot = QStringLiteral("window.__settled[%1]").arg(++lastKey);
    // The two-argument arg() fills both markers in one pass, so a "%2" inside the expression stays
    // as it is.
    frame->evaluateJavaScript(
        QStringLiteral("window.__settled = window.__settled || {};"
                       "try {"
                       "  Promise.resolve(%1).then("
                       "    function (v) { %2 = JSON.stringify({value: v}); },"
                       "    function (e) { %2 = JSON.stringify({error: String(e)}); });"
                       "} catch (e) { %2 = JSON.stringify({error: String(e)}); }")
            .arg(expression, slot));
    // The page may go while it is waited for (a call can close its own dialog).
    const QPointer<QWebFrame> alive(frame);
    QString text;
    const bool settled = QTest::qWaitFor(
        [&] {
            if (!alive)
                return true;
            // An unset slot reads as undefined, which gives an empty text; a settled one holds at
            // least "{}".
            text = frame->evaluateJavaScript(QStringLiteral("window.__settled && %1").arg(slot)).toString();
            return !text.isEmpty();
        },
        timeoutMs);
    return settled ? QJsonDocument::fromJson(text.toUtf8()).object() : QJsonObject();
}

QJsonObject call(QWebFrame *frame, const QString &callName, const QString &arguments)
{
    // JSON quotes and escapes the name for JavaScript; the wrapper object is there because the
    // document needs one: writeLog becomes ({"n":"writeLog"}).n.
    const QString name = QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("n"), callName}})
                                               .toJson(QJsonDocument::Compact));
    return settle(frame, QStringLiteral("kpivra.call((%1).n, %2)").arg(name, arguments))
        .value(QStringLiteral("value"))
        .toObject();
}

std::unique_ptr<PageServer> serveLoadMarkedPage(const QString &dir, const QByteArray &body, QString *url,
                                                QString *error)
{
    QFile page(dir + QStringLiteral("/page.html"));
    // The directory has to exist before the file can be opened in it.
    if (!QDir().mkpath(dir) || !page.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write ") + page.fileName();
        return nullptr;
    }
    page.write("<html>" + body
               + "<script>window.addEventListener('load', function () { window.__loaded = true; });</script>"
                 "</body></html>");
    page.close();
    auto server = std::make_unique<PageServer>(dir);
    if (!server->listen(0, error))
        return nullptr;
    *url = server->baseUrl().toString() + QStringLiteral("/page.html");
    return server;
}

} // namespace pagecall
