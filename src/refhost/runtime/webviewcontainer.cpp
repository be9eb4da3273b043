#include "host/webviewcontainer.h"

#include "host/jsbridgeobject.h"
#include "jspagegate.h"
#include "jspageprotocol.h"

#include <QFile>
#include <QNetworkReply>
#include <QSslError>
#include <QVBoxLayout>
#include <QWebFrame>
#include <QWebPage>
#include <QWebView>

namespace {

// The Qt WebKit view behind a web view widget: the widget itself, or the one it wraps.
QWebView *qtWebKitView(QWidget *webView)
{
    if (!webView)
        return nullptr;
    if (auto *view = qobject_cast<QWebView *>(webView))
        return view;
    return webView->findChild<QWebView *>();
}

QString clientScript()
{
    QFile file(QStringLiteral(":/hostruntime/jspageshim.js"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Counts the network events of the container's page.
class NetworkEventCounter : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int finishedReplies MEMBER m_finishedReplies CONSTANT)
    Q_PROPERTY(int sslErrors MEMBER m_sslErrors CONSTANT)

public:
    using QObject::QObject;

    Q_INVOKABLE void onHttpResponseFinished(QNetworkReply *reply)
    {
        if (reply)
            ++m_finishedReplies;
    }

    Q_INVOKABLE void onHttpResponseFinished(QNetworkReply *reply, const QList<QSslError> &errors)
    {
        if (reply)
            m_sslErrors += errors.size();
    }

private:
    int m_finishedReplies = 0;
    int m_sslErrors = 0;
};

} // namespace

WebViewContainer::WebViewContainer(QWidget *webView, QWidget *parent)
    : QWidget(parent)
    , m_webView(webView)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (webView) {
        layout->addWidget(webView);
        setFocusProxy(webView);
    }
    // Made after the web view has become a child: children go in the order they came, and the
    // page reports its aborted replies here while the view is being deleted.
    m_privateObject = new NetworkEventCounter(this);
}

QWidget *WebViewContainer::webView() const
{
    return m_webView;
}

void WebViewContainer::disableScrollBar(bool disable)
{
    m_scrollBarDisabled = disable;
    QWebView *view = qtWebKitView(m_webView);
    if (!view)
        return;
    // The frame keeps its policy across loads.
    const Qt::ScrollBarPolicy policy = disable ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded;
    QWebFrame *frame = view->page()->mainFrame();
    frame->setScrollBarPolicy(Qt::Horizontal, policy);
    frame->setScrollBarPolicy(Qt::Vertical, policy);
}

bool WebViewContainer::scrollBarDisabled() const
{
    return m_scrollBarDisabled;
}

QObject *WebViewContainer::getPrivateObject() const
{
    return m_privateObject;
}


void WebViewContainer::setJsBridge(JsBridgeObject *bridge)
{
    QWebView *view = qtWebKitView(m_webView);
    if (m_bridge || !bridge || !view)
        return;
    m_bridge = bridge;
    // The main frame's signal only: sub-frames clear their own window objects too, and must
    // not get the gate.
    connect(view->page()->mainFrame(), &QWebFrame::javaScriptWindowObjectCleared, this,
            &WebViewContainer::offerBridgeToPage);
    // Same-origin frames share the main frame's script heap: code of a sub-frame can leave
    // functions behind in its parent that call the gate long after the frame is gone. A
    // document that has had a sub-frame loses its gate for good; the signal comes before the
    // frame has a document.
    QWebPage *page = view->page();
    connect(page, &QWebPage::frameCreated, this, [this, page](QWebFrame *frame) {
        if (m_gate && frame != page->mainFrame())
            m_gate->close(QStringLiteral("the document has had a sub-frame"));
    });
}

JsBridgeObject *WebViewContainer::jsBridge() const
{
    return m_bridge;
}

// A document whose gate is closed hears nothing from the bridge either: the gate sends only
// while it is open.
void WebViewContainer::deliverResult(int callbackId, const QString &resultJson)
{
    if (m_gate)
        m_gate->sendResult(callbackId, resultJson);
}

void WebViewContainer::dispatchEvent(const QString &name, const QString &payloadJson)
{
    if (m_gate)
        m_gate->sendEvent(name, payloadJson);
}

void WebViewContainer::offerBridgeToPage()
{
    QWebView *view = qtWebKitView(m_webView);
    if (!view || !m_bridge)
        return;
    // Each document its own gate: script of the previous one may have kept a reference to its
    // gate (through another window of the same heap, say), and must not reach the bridge.
    if (m_gate)
        m_gate->close(QStringLiteral("the main frame has another document"));
    QWebFrame *frame = view->page()->mainFrame();
    // The engine hands the window object of the main frame's initial empty document on to the
    // first page loaded after it, properties and all: that document gets nothing, so that the
    // page defines its client afresh around its own gate.
    if (frame->url().isEmpty() || frame->url() == QUrl(QStringLiteral("about:blank")))
        return;
    m_gate = new JsPageGate(
        [this](const QString &callName, const QString &argumentsJson, int callbackId) {
            takePageCall(callName, argumentsJson, callbackId);
        },
        this);
    frame->addToJavaScriptWindowObject(QLatin1String(jspageprotocol::gateObject), m_gate);
    static const QString script = clientScript();
    frame->evaluateJavaScript(script);
}

void WebViewContainer::takePageCall(const QString &callName, const QString &argumentsJson, int callbackId)
{
    if (m_bridge)
        m_bridge->queueJSAsynCall(callName, argumentsJson, callbackId);
}

#include "webviewcontainer.moc"
