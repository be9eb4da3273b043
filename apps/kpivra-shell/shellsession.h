#pragma once

#include "pluginconnection.h"
#include "shelloptions.h"

#include <QObject>

#include <memory>

class ShellMainWindow;
class QTimer;

// One run of the shell: the main window, the loaded plug-in and the orderly way out. However
// the run ends (window closed, time up, SIGTERM/SIGINT), the screenshot is taken and the
// plug-in gets its exit query while the application object still exists.
class ShellSession : public QObject
{
    Q_OBJECT
public:
    explicit ShellSession(const ShellOptions &options, QObject *parent = nullptr);
    ~ShellSession() override;

    // Loads the plug-in, shows the main window and sends the plug-in its start message.
    // False, with the reason in *error, when the plug-in cannot be loaded or resolved.
    bool start(QString *error);

    // Ends the run: screenshot, exit query, then the event loop is told to quit. Only the
    // first call does anything.
    void shutDown(const QString &reason);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void createMainWindow();
    void writeScreenshot();

    ShellOptions m_options;
    PluginConnection m_plugin;
    std::unique_ptr<ShellMainWindow> m_window;
    QTimer *m_quitTimer;
    bool m_shutDown = false;
};
