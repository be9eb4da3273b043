#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

class PopupObserver;
class HostSwitchSettings;
class QDialog;
class QLocalServer;
class QLocalSocket;
class ShellGuideLoginBar;
class ShellMainWindow;

// The shell's control channel: a local socket on which kpivra-hostctl asks the shell to do
// what a user or the suite would do (change tabs, hide, move or resize the main window, flip a
// remote switch, send a recommendation action or messages, move the mouse off the pop-ups,
// open a modal window, end the sign-in bar), so that every host event reaches a page on
// demand. Each request is one line holding a JSON array of texts (the command and its
// arguments); the reply is one line, "ok" or "error: " and the reason.
class ShellControl : public QObject
{
    Q_OBJECT
public:
    ShellControl(ShellMainWindow *window, PopupObserver *popups, QObject *parent = nullptr);
    ~ShellControl() override;

    // Listens on `path` (a stale socket file there is replaced); false with the reason.
    bool listen(const QString &path, QString *error);

    // Carries out one command; empty when done, else the reason it was not.
    QString execute(const QStringList &command);

    // The commands with their arguments, one per line (for help texts).
    static QString usage();

signals:
    void quitRequested();
    void cfxDataLoaded();

private:
    void serve(QLocalSocket *socket);
    QString changeTab(const QString &which);
    QString openOrCloseModal(const QString &action);
    QString endLoginBar(const QString &action);

    ShellMainWindow *m_window;
    PopupObserver *m_popups;
    QLocalServer *m_server = nullptr;
    QPointer<ShellGuideLoginBar> m_loginBar;
    QPointer<QDialog> m_modal;
    HostSwitchSettings *m_switches = nullptr; // made here when the shell had none
};
