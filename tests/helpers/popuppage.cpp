/*
 * Finds the WebKit frame of a pop-up and runs pagecall's helpers in it. open() or waitForBridge()
 * must have succeeded first, because the calls into the page need the frame. listen() keeps its
 * list in the page, and heard() reads it from there, so both belong to one document.
 */
#include "popuppage.h"

#include "core/kpivra.h"
#include "dialog/kpivrawebdialog.h"
#include "host/shellbrowserwidget.h"
#include "host/webviewcontainer.h"
#include "pagecall.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QWebFrame>

namespace popuppage {

QWebFrame *frame(KPivraWebDialog *dialog)
{
    ShellBrowserWidget *browser = dialog->browserWidget();
    return browser ? pagecall::mainFrame(browser->webViewContainer()->webView()) : nullptr;
}

bool open(KPivraWebDialog *dialog, const QString &url)
{
    dialog->setUrl(url);
    dialog->setUseOffScreenRendering(false);
    dialog->setBridgeFactory(KPivra::bridgeFactory());
    dialog->initWebview();
    return waitForBridge(dialog);
}

bool waitForBridge(KPivraWebDialog *dialog)
{
    const bool loaded = QTest::qWaitFor(
        [dialog] {
            // Looked up again at each poll, as the dialog may get its browser only later; typeof
            // does not throw while the name is still undefined.
            QWebFrame *page = frame(dialog);
            return page
                   && page->evaluateJavaScript(QStringLiteral("typeof kpivra === 'object' && window.__loaded === true"))
                          .toBool();
        },
        10000);
    // What the page's loading left queued has run: the bridge serves the page's calls only
    // once the calls of the documents before it are out of the way.
    QCoreApplication::sendPostedEvents();
    return loaded;
}

QJsonObject call(KPivraWebDialog *dialog, const QString &name, const QString &arguments)
{
    return pagecall::call(frame(dialog), name, arguments);
}

void listen(KPivraWebDialog *dialog, const QStringList &names)
{
    // The names go in as a JSON array, which is also a JavaScript literal. A second listen()
    // starts an empty list, but handlers of the first still add to it.
    frame(dialog)->evaluateJavaScript(
        QStringLiteral("window.__heard = [];"
                       "%1.forEach(function (name) {"
                       "  kpivra.on(name, function (d) { __heard.push(name + ' ' + JSON.stringify(d)); });"
                       "});")
            .arg(QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(names)).toJson(QJsonDocument::Compact))));
}

QStringList heard(KPivraWebDialog *dialog)
{
    // Reading does not empty the list; before listen() it is empty.
    return frame(dialog)->evaluateJavaScript(QStringLiteral("window.__heard")).toStringList();
}

} // namespace popuppage
