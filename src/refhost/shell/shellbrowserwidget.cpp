#include "host/shellbrowserwidget.h"

#include "host/jsbridgeobject.h"
#include "host/webviewcontainer.h"

#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebPage>
#include <QWebView>

namespace {

// A page that names the browser's "userAgent" property as its user agent, when it has one,
// and hands its console messages to the browser.
class BrowserPage : public QWebPage
{
public:
    BrowserPage(ShellBrowserWidget *browser, QObject *parent)
        : QWebPage(parent)
        , m_browser(browser)
    {
    }

protected:
    QString userAgentForUrl(const QUrl &url) const override
    {
        const QString agent = m_browser->property("userAgent").toString();
        return agent.isEmpty() ? QWebPage::userAgentForUrl(url) : agent;
    }

    // Qt WebKit calls this for console.log and its kin and for uncaught exceptions.
    void javaScriptConsoleMessage(const QString &message, int lineNumber, const QString &sourceId) override
    {
        emit m_browser->consoleMessage(message, lineNumber, sourceId);
    }

private:
    ShellBrowserWidget *m_browser;
};

QWidget *layOutFilling(QWidget *outer, QWidget *inner)
{
    auto *layout = new QVBoxLayout(outer);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(inner);
    outer->setFocusProxy(inner);
    return outer;
}

} // namespace

class ShellBrowserWidget::Private
{
public:
    Private(ShellBrowserType type, const QString &identifier, const QString &name)
        : type(type)
        , identifier(identifier)
        , name(name)
    {
    }

    const ShellBrowserType type;
    const QString identifier;
    const QString name;
    QWebView *view = nullptr;
    WebViewContainer *container = nullptr;
    QString startupUrl;
    bool apiCreated = false;
    QPointer<QObject> api;
};

ShellBrowserWidget::ShellBrowserWidget(ShellBrowserType type, const QString &identifier,
                                       const QString &name, QWidget *parent)
    : QWidget(parent)
    , d(new Private(type, identifier, name))
{
    d->view = new QWebView;
    d->view->setPage(new BrowserPage(this, d->view));
    connect(d->view, &QWebView::loadFinished, this, &ShellBrowserWidget::loadFinished);

    // There is no off-screen engine here: an off-screen browser is served by a Qt WebKit view
    // inside a plain widget, so that its web view is not a QWebView, as callers expect.
    QWidget *webView = d->view;
    if (type == ShellBrowserType::CustomOsr) {
        webView = layOutFilling(new QWidget, d->view);
        webView->setObjectName(QStringLiteral("offScreenView"));
    }
    d->container = new WebViewContainer(webView);
    layOutFilling(this, d->container);
}

ShellBrowserWidget::~ShellBrowserWidget()
{
    // The view goes with the children after this body and reports its aborted load then: this
    // object must no longer relay it.
    d->view->disconnect(this);
    delete d;
}

ShellBrowserType ShellBrowserWidget::browserType() const
{
    return d->type;
}

QString ShellBrowserWidget::identifier() const
{
    return d->identifier;
}

QString ShellBrowserWidget::name() const
{
    return d->name;
}

WebViewContainer *ShellBrowserWidget::webViewContainer() const
{
    return d->container;
}

void ShellBrowserWidget::setStartupUrl(const QString &url)
{
    if (!d->apiCreated) {
        d->apiCreated = true;
        QObject *api = nullptr;
        emit creatingApi(d->container, &api);
        d->api = api;
        // A bridge object serves the page's calls: its namespaces are registered once, and the
        // container offers it to every page the view loads.
        if (auto *bridge = qobject_cast<JsBridgeObject *>(api)) {
            bridge->initHandlers();
            d->container->setJsBridge(bridge);
        }
    }
    d->startupUrl = url;
    d->view->load(QUrl(url));
}

QString ShellBrowserWidget::startupUrl() const
{
    return d->startupUrl;
}

QObject *ShellBrowserWidget::jsApi() const
{
    return d->api;
}
