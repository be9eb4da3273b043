#pragma once

#include "hostapplication.h"

#include <QList>
#include <QPointer>

class ShellMainWindow;
class ShellProcessHost;

// The shell's application object: main windows and the shell-wide signals.
class ShellApplication : public HostApplication
{
    Q_OBJECT
public:
    ShellApplication(int &argc, char **argv);
    ~ShellApplication() override;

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

    QList<ShellMainWindow *> mainWindows() const;

    // Shell bookkeeping, called by ShellMainWindow. The current main window is the one last
    // activated; before any activation, the one last shown. When it goes, the next most
    // recent one still alive takes its place.
    void registerMainWindow(ShellMainWindow *window);
    void unregisterMainWindow(ShellMainWindow *window);
    void setCurrentMainWindow(ShellMainWindow *window);

signals:
    void notifyGeneralRecommendActionMsg(const QString &actionMsg);
    // Emitted once per process, from the show event of the first main window shown.
    void firstMainwindowShown(ShellMainWindow *mainWindow);

private:
    QList<ShellMainWindow *> m_mainWindows;
    ShellMainWindow *m_current = nullptr;
    bool m_firstShown = false;
    QPointer<ShellProcessHost> m_processHost;
    QList<ShellMainWindow *> m_recentWindows; // shown or activated, most recent last
    bool m_anyActivated = false;
    friend class ShellMainWindow;
    void noteMainWindowShown(ShellMainWindow *window);
    void promoteMainWindow(ShellMainWindow *window);
};
