#pragma once

#include "host/hostexport.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>

class ShellGuideLoginBar;
class ShellServiceClient;

// The process host: the link of this shell process to the suite's other services.
class HOSTSHELL_API ShellProcessHost : public QObject
{
    Q_OBJECT
public:
    explicit ShellProcessHost(QObject *parent = nullptr);
    ~ShellProcessHost() override;

    // The client of the service that serves pages of this widget type, or null when none
    // does (the empty type: a page that is not a shell plug-in page). One client per type,
    // shared by all callers; a new client connects from the event loop.
    QSharedPointer<ShellServiceClient> cobClient(const QString &widgetType);
    // Whether clients handed out from now on connect by themselves (the default); without,
    // each waits for its setConnected(), as a client of a service still starting does.
    void setClientsConnect(bool connect);

    // The guide-login prompt bar on show, or null. It sits in the current main window of the
    // time of the request; a second request while it shows replaces its text.
    ShellGuideLoginBar *guideLoginBar() const;

signals:
    // A prompt bar was put into a main window (not sent when a request replaces its text).
    void guideLoginBarShown(ShellGuideLoginBar *bar);
    // The prompt bar ended: ("close", "user") when the user closed it, ("login", "success")
    // when the user signed in from it, ("close", "mainwindow") when its main window went.
    void notifyGuideLoginFinished(const QString &action, const QString &reason);

private:
    void showGuideLoginBar(const QByteArray &context);

    QHash<QString, QSharedPointer<ShellServiceClient>> m_clients;
    QPointer<ShellGuideLoginBar> m_guideLoginBar;
    bool m_clientsConnect = true;
};
