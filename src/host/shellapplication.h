#pragma once

#include "host/hostexport.h"

#include "hostapplication.h"

#include <QEvent>
#include <QList>
#include <QPointer>
#include <QVariantMap>

class HostCloudService;
class QWindow;
class ShellBrowserWidget;
class ShellMainWindow;
class ShellProcessHost;

// The shell's application object: main windows and the shell-wide signals.
class HOSTSHELL_API ShellApplication : public HostApplication
{
    Q_OBJECT
public:
    ShellApplication(int &argc, char **argv);
    ~ShellApplication() override;

    // Sent to the application object when the shell's modal state changes: the first modal
    // window opened (modal) or the last one closed (modeless). Application event filters see
    // them.
    static constexpr QEvent::Type ModalStateModal = QEvent::Type(250);
    static constexpr QEvent::Type ModalStateModeless = QEvent::Type(251);

    static ShellApplication *instance();

    // The main window the user works in (the last activated one), or null.
    static ShellMainWindow *currentMainWindow();
    // The main window that a widget (or any object in a widget tree) belongs to, or null.
    static ShellMainWindow *findRelatedMainWindow(QObject *object);
    // The process host, or null when this process has none.
    static ShellProcessHost *processHost();
    // Replaces the process host (taken over; null leaves this process without one). A shell
    // starts with a process host of its own.
    void setProcessHost(ShellProcessHost *host);

    // The cloud account service, or null when this process has none (a shell starts without
    // one).
    HostCloudService *cloudSvrProxy() const;
    // Replaces the cloud service (taken over; null leaves this process without one).
    void setCloudSvrProxy(HostCloudService *service);

    QList<ShellMainWindow *> mainWindows() const;

    // The shell's open modal windows (modal top-level widgets that are shown), oldest first.
    QList<QWindow *> getOrvelModalStack() const;

    // Host settings that the browser factory puts on each browser as its "userAgent" and
    // "extraHeader" (header name to value) properties.
    QString browserUserAgent() const;
    void setBrowserUserAgent(const QString &userAgent);
    QVariantMap browserExtraHeaders() const;
    void setBrowserExtraHeaders(const QVariantMap &headers);

    // Acts as the window system does when the user switches to this application (the current
    // main window is activated) or away from it (no window of the process is active any
    // more). Activation pending from the window system is applied first. Off screen it takes
    // effect before this returns; on a display the window manager may delay or refuse an
    // activation. False when there is no main window to activate.
    bool setForeground(bool foreground);

    // Shell bookkeeping, called by ShellMainWindow. The current main window is the one last
    // activated; before any activation, the one last shown. When it goes, the next most
    // recent one still alive takes its place.
    void registerMainWindow(ShellMainWindow *window);
    void unregisterMainWindow(ShellMainWindow *window);
    void setCurrentMainWindow(ShellMainWindow *window);

protected:
    // Watches modal top-level widgets being shown and hidden.
    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    void notifyGeneralRecommendActionMsg(const QString &actionMsg);
    // Emitted once per process, from the show event of the first main window shown.
    void firstMainwindowShown(ShellMainWindow *mainWindow);
    // Emitted by the browser factory for each browser it makes, during the call, before the
    // browser is announced to its creator (so before it loads anything).
    void browserWidgetCreated(ShellBrowserWidget *browser);

private:
    QList<ShellMainWindow *> m_mainWindows;
    ShellMainWindow *m_current = nullptr;
    bool m_firstShown = false;
    QPointer<ShellProcessHost> m_processHost;
    QPointer<HostCloudService> m_cloudService;
    QList<ShellMainWindow *> m_recentWindows; // shown or activated, most recent last
    bool m_anyActivated = false;
    QString m_browserUserAgent;
    QVariantMap m_browserExtraHeaders;
    QList<QPointer<QWindow>> m_modalStack;
    friend class ShellMainWindow;
    void noteMainWindowShown(ShellMainWindow *window);
    void promoteMainWindow(ShellMainWindow *window);
    void addModalWindow(QWindow *window);
    void removeModalWindow(QWindow *window);
};
