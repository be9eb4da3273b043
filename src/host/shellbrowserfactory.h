#pragma once

#include "shellbrowsertype.h"

#include <QString>

class QNetworkAccessManager;
class QWebPage;
class QWidget;
class ShellBrowserCreator;
class ShellBrowserWidget;

// Creates a browser widget as a child of `parent` and announces it through the creator's
// createSucceeded(), during or after this call. False when nothing will be announced.
// (The reference shell always announces after the call, from the event loop of the calling
// thread, and puts the host's "extraHeader" and "userAgent" settings on the browser.)
bool createShellBrowserWidget(QWidget *parent, ShellBrowserCreator *creator, ShellBrowserType type,
                              const QString &identifier, const QString &name, int jsApiFlag);

// The off-screen browser's hook for a caller that checks what its pages load: from the next
// request on, every request of the browser's pages (the documents of every frame, what they
// load, each hop of a redirect; none served from a cache of the browser's own) goes to
// `manager`, which the caller keeps alive as long as the browser. Returns the Qt WebKit page
// that shows them, so that its frames can be watched; null, changing nothing, when `browser` is
// no off-screen browser (ShellBrowserType::CustomOsr) or cannot route its loads so.
QWebPage *routeShellBrowserLoads(ShellBrowserWidget *browser, QNetworkAccessManager *manager);
