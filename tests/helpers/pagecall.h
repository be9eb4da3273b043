#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <memory>

class PageServer;
class QWebFrame;
class QWidget;

// Drives a page's own client script from a test, as page code would.
namespace pagecall {

// The main frame of a browser's Qt WebKit view (the web view widget itself or one inside it).
QWebFrame *mainFrame(QWidget *webView);

// Evaluates `expression` in the frame and waits until the value, or the Promise it yields,
// settles: {"value": v} when it resolved with v, {"error": text} when it threw or rejected,
// {} when nothing happened within the timeout or the frame went away.
QJsonObject settle(QWebFrame *frame, const QString &expression, int timeoutMs = 10000);

// The result object of kpivra.call(callName, arguments), `arguments` being a JavaScript
// expression; an empty object when the call did not resolve with an object.
QJsonObject call(QWebFrame *frame, const QString &callName, const QString &arguments = QStringLiteral("{}"));

// Writes `dir`/page.html ("<html>" + `body` + a script + "</body></html>", `body` starting with
// the body tag) and serves `dir` over HTTP on 127.0.0.1. The script sets window.__loaded on the
// page's load event: Qt WebKit drops timers that a script from outside starts between the
// document's completion and that event, so tests wait for it. Null on failure, with *error.
std::unique_ptr<PageServer> serveLoadMarkedPage(const QString &dir, const QByteArray &body, QString *url,
                                                QString *error);

} // namespace pagecall
