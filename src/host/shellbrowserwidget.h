#pragma once

#include "host/hostexport.h"

#include "shellbrowsertype.h"

#include <QWidget>

class WebViewContainer;

// A browser created by the shell's factory. The host puts the dynamic properties "extraHeader"
// (a map of header names to values) and "userAgent" (text) on it.
//
// Order of its signals: browserCreated() once its web view exists (after the creator's
// createSucceeded); on the first setStartupUrl(), creatingApi() once, before anything is
// requested, so that the receiver can set up the page (network access, bridge object); then
// loadFinished() after each load of the main frame. consoleMessage() for every message the
// page writes to its console and every error that its scripts leave uncaught.
class HOSTSHELL_API ShellBrowserWidget : public QWidget
{
    Q_OBJECT
public:
    ShellBrowserWidget(ShellBrowserType type, const QString &identifier, const QString &name,
                       QWidget *parent = nullptr);
    ~ShellBrowserWidget() override;

    ShellBrowserType browserType() const;
    QString identifier() const;
    QString name() const;
    WebViewContainer *webViewContainer() const;

    // Loads the page; the first call emits creatingApi() first.
    void setStartupUrl(const QString &url);
    QString startupUrl() const;
    // The object that the receiver of creatingApi() handed back (the page's JavaScript
    // interface), or null. When it is a JsBridgeObject, the browser calls its initHandlers()
    // once and its pages can call it (see WebViewContainer).
    QObject *jsApi() const;

signals:
    void creatingApi(WebViewContainer *container, QObject **api);
    void browserCreated();
    void loadFinished(bool ok);
    // `sourceId` is the URL of the script or page the message came from (empty when the
    // engine does not know it), `lineNumber` its line (0 when unknown).
    void consoleMessage(const QString &message, int lineNumber, const QString &sourceId);

private:
    class Private;
    Private *d;
};
