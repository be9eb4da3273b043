#include "host/webviewcontainer.h"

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
