#pragma once

#include "host/hostexport.h"

#include "jsapirunner.h"

#include <QPointer>
#include <QWidget>

class JsBridgeObject;
class JsPageGate;

// Holds a browser's web view widget. For a Qt WebKit browser webView() is the QWebView; an
// off-screen browser's web view is some other widget.
//
// It is also where the page's bridge object reaches the page: each time the main frame's window
// object is cleared (every navigation), the page gets one gate object and the client script
// that defines window.kpivra; results and events go back to that script through the gate's
// signals, as JSON text that it parses.
// Sub-frames get neither, and a document that has had a sub-frame, or that the main frame has
// left, has its gate closed: its calls are refused and logged, and it gets no more results or
// events.
class HOSTRUNTIME_API WebViewContainer : public QWidget, public JsApiRunner
{
    Q_OBJECT
public:
    WebViewContainer(QWidget *webView, QWidget *parent = nullptr); // takes the web view as its child

    QWidget *webView() const;
    // Hides the page's scroll bars (pop-ups size themselves to their content), at once and for
    // the pages that follow. Turning them back on takes effect with the next page.
    void disableScrollBar(bool disable);
    bool scrollBarDisabled() const;
    // The host's receiver of the page's network events, reached by name: invokable
    // onHttpResponseFinished(QNetworkReply*) for each finished reply and
    // onHttpResponseFinished(QNetworkReply*, const QList<QSslError>&) for SSL errors. It counts
    // them in its properties "finishedReplies" and "sslErrors".
    QObject *getPrivateObject() const;

    // Serves the page's calls with `bridge` (not owned) from the next page loaded on; set once,
    // later calls change nothing. Only a Qt WebKit view (or one wrapping it) takes a bridge.
    void setJsBridge(JsBridgeObject *bridge);
    JsBridgeObject *jsBridge() const;

    void deliverResult(int callbackId, const QString &resultJson) override;
    void dispatchEvent(const QString &name, const QString &payloadJson) override;

private:
    void offerBridgeToPage();
    void takePageCall(const QString &callName, const QString &argumentsJson, int callbackId);

    QWidget *m_webView;
    QObject *m_privateObject;
    bool m_scrollBarDisabled = false;
    QPointer<JsBridgeObject> m_bridge;
    QPointer<JsPageGate> m_gate;
};
