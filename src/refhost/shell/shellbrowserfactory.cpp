#include "host/shellbrowserfactory.h"

#include "host/shellapplication.h"
#include "host/shellbrowsercreator.h"
#include "host/shellbrowserwidget.h"

#include <QPointer>
#include <QWebPage>
#include <QWebView>

bool createShellBrowserWidget(QWidget *parent, ShellBrowserCreator *creator, ShellBrowserType type,
                              const QString &identifier, const QString &name, int jsApiFlag)
{
    Q_UNUSED(jsApiFlag) // selects the page's JavaScript interface, which is not offered yet
    if (!creator || (type != ShellBrowserType::Custom && type != ShellBrowserType::CustomOsr))
        return false;

    auto *browser = new ShellBrowserWidget(type, identifier, name, parent);
    // Without a shell there are no host settings to hand on.
    if (ShellApplication *app = ShellApplication::instance()) {
        browser->setProperty("extraHeader", app->browserExtraHeaders());
        browser->setProperty("userAgent", app->browserUserAgent());
        emit app->browserWidgetCreated(browser);
    }

    // Announced from the event loop, never during this call: createSucceeded(), then, posted
    // from there, browserCreated(). Nothing is announced for a creator or browser that is
    // gone by then.
    const QPointer<ShellBrowserWidget> created(browser);
    QMetaObject::invokeMethod(
        creator,
        [creator, created] {
            if (!created)
                return;
            emit creator->createSucceeded(created);
            if (created) {
                QMetaObject::invokeMethod(
                    created, [created] { emit created->browserCreated(); }, Qt::QueuedConnection);
            }
        },
        Qt::QueuedConnection);
    return true;
}

QWebPage *routeShellBrowserLoads(ShellBrowserWidget *browser, QNetworkAccessManager *manager)
{
    if (!browser || !manager || browser->browserType() != ShellBrowserType::CustomOsr)
        return nullptr;
    // A shell may stand for a host whose off-screen engine cannot hand its loads over.
    const ShellApplication *app = ShellApplication::instance();
    if (app && app->property("offScreenLoadsRoutable").isValid() && !app->property("offScreenLoadsRoutable").toBool())
        return nullptr;
    // The off-screen browser here is a Qt WebKit view inside a plain widget.
    auto *view = browser->findChild<QWebView *>();
    if (!view)
        return nullptr;
    view->page()->setNetworkAccessManager(manager);
    return view->page();
}
