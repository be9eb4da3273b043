#pragma once

#include "growthlibrary.h"
#include "platform/processrequests.h"
#include "pluginconnection.h"
#include "shelloptions.h"
#include "signedpagecopy.h"

#include <QObject>

#include <memory>

class PagePreview;
class PageServer;
class PopupObserver;
class ShellControl;
class ShellMainWindow;
class QTimer;

// One run of the shell: the main window, the loaded plug-in, the page server, the growth
// service's library and the orderly way out. However the run ends (window closed, time up,
// SIGTERM/SIGINT, Ctrl+C on Windows), the screenshot is taken and the plug-in gets its exit
// query while the application object still exists. SIGUSR1 loads the growth service's library,
// SIGUSR2 moves the shell into or out of the foreground (POSIX only).
class ShellSession : public QObject
{
    Q_OBJECT
public:
    explicit ShellSession(const ShellOptions &options, QObject *parent = nullptr);
    ~ShellSession() override;

    // Loads the configuration and the plug-in, starts the page server, shows the main window
    // and sends the plug-in its start message. False, with the reason in *error, when the
    // configuration or the plug-in cannot be loaded.
    bool start(QString *error);

    // Ends the run: screenshot, exit query, then the event loop is told to quit. Only the
    // first call does anything.
    void shutDown(const QString &reason);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool loadConfiguration(QString *error);
    void setUpAccount();
    void watchGuideLoginBar();
    bool preparePreview(QString *error);
    bool readMessages(QString *error);
    void startPageServer();
    void startAppCenter();
    void createMainWindow();
    bool setUpPageAuthoring(QString *error);
    void sendMessages();
    void reopenPopups(const SignedPageCopy::Changes &changes);
    void loadGrowthLibrary(const QString &reason);
    void toggleForeground();
    void onRequest(platform::ProcessRequest request, const QString &origin);
    void writeScreenshot();

    ShellOptions m_options;
    PluginConnection m_plugin;
    GrowthLibrary m_growthLibrary;
    std::unique_ptr<ShellMainWindow> m_window;
    PageServer *m_pageServer = nullptr;
    PagePreview *m_preview = nullptr;
    PopupObserver *m_popups = nullptr;
    ShellControl *m_control = nullptr;
    QStringList m_messages;
    QTimer *m_quitTimer;
    bool m_shutDown = false;
    bool m_reopening = false; // the pop-ups are closing, to open again with the preview's messages
};
