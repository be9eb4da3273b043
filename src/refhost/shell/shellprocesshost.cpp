/*
 * Hands out one shared service client for each widget type and runs the single sign-in bar that
 * those clients can ask for. A client's request reaches showGuideLoginBar(), which puts a bar into
 * the current main window or updates the one already up. When the bar ends,
 * notifyGuideLoginFinished() tells how, after the sign-in has been recorded if the user chose it.
 */
#include "host/shellprocesshost.h"

#include "host/hostaccount.h"
#include "host/hostaccountservice.h"
#include "host/hostcloudservice.h"
#include "host/shellapplication.h"
#include "host/shellguideloginbar.h"
#include "host/shellmainwindow.h"
#include "host/shellserviceclient.h"

#include <QTimer>

#include <memory>

namespace {

RpcResponse resultReply(const QString &result)
{
    RpcResponse reply;
    reply.replyFields.insert(QStringLiteral("result"), result);
    return reply;
}

// Signing in from the bar signs in the user of the suite.
void markSignedIn()
{
    // The account and the cloud service are looked up separately, so a missing one does not keep
    // the other from being marked.
    if (HostApplication *app = HostApplication::instance()) {
        if (HostAccountService *accounts = app->accountService()) {
            if (HostAccount *account = accounts->getAccount(QString()))
                account->setSignedIn(true);
        }
    }
    if (ShellApplication *app = ShellApplication::instance()) {
        if (HostCloudService *cloud = app->cloudSvrProxy())
            cloud->setSignedIn(true);
    }
}

} // namespace

ShellProcessHost::ShellProcessHost(QObject *parent)
    : QObject(parent)
{
}

ShellProcessHost::~ShellProcessHost()
{
    // The bar's buttons would answer to no one.
    if (m_guideLoginBar) {
        // Disconnected first, because deleting the bar emits destroyed, which would otherwise
        // announce an end from an object that is itself being destroyed.
        m_guideLoginBar->disconnect(this);
        delete m_guideLoginBar.data();
    }
}

QSharedPointer<ShellServiceClient> ShellProcessHost::cobClient(const QString &widgetType)
{
    if (widgetType.isEmpty())
        return nullptr;
    // A new type gets an empty entry here, and the assignment below stores the client in it
    // through the reference.
    QSharedPointer<ShellServiceClient> &client = m_clients[widgetType];
    if (client)
        return client;
    // Clients are shared with their callers and may outlive this process host.
    const QPointer<ShellProcessHost> self(this);
    client = QSharedPointer<ShellServiceClient>::create(widgetType, [self](const QByteArray &context) {
        if (!self)
            return RpcResponse();
        self->showGuideLoginBar(context);
        // A bar that is still null after the call means there was no main window to put it in.
        return resultReply(self->m_guideLoginBar ? QStringLiteral("ok") : QStringLiteral("no main window"));
    });
    // Left to the event loop, so that the caller has the client and can connect to it before it
    // reports being connected. The timer is bound to the client and does nothing if that is gone
    // by then.
    if (m_clientsConnect)
        QTimer::singleShot(0, client.data(), &ShellServiceClient::setConnected);
    return client;
}

void ShellProcessHost::setClientsConnect(bool connect)
{
    // Read only when cobClient() makes a client; those already handed out are not affected.
    m_clientsConnect = connect;
}

ShellGuideLoginBar *ShellProcessHost::guideLoginBar() const
{
    return m_guideLoginBar;
}

void ShellProcessHost::showGuideLoginBar(const QByteArray &context)
{
    // A second request only changes the text, and the bar stays in the window it was opened in,
    // even if another has become current.
    if (m_guideLoginBar) {
        m_guideLoginBar->setContext(context);
        return;
    }
    ShellMainWindow *window = ShellApplication::currentMainWindow();
    if (!window)
        return;
    auto *bar = new ShellGuideLoginBar(window);
    bar->setContext(context);
    m_guideLoginBar = bar;

    // The bar ends once: by a button, or with its main window (which takes it along).
    const auto ended = std::make_shared<bool>(false);
    connect(bar, &ShellGuideLoginBar::finished, this,
            [this, ended](const QString &action, const QString &reason) {
                *ended = true;
                // Cleared before the signal below, as the bar still exists until its deferred
                // deletion: a listener that asks for a bar again gets a new one, not the finished
                // one.
                m_guideLoginBar = nullptr;
                if (action == QLatin1String("login"))
                    markSignedIn();
                emit notifyGuideLoginFinished(action, reason);
            });
    // Destruction also follows a button's click, so the shared flag keeps that end from being
    // announced a second time.
    connect(bar, &QObject::destroyed, this, [this, ended] {
        if (*ended)
            return;
        *ended = true;
        emit notifyGuideLoginFinished(QStringLiteral("close"), QStringLiteral("mainwindow"));
    });
    window->addCentralAreaBar(bar);
    bar->show();
    emit guideLoginBarShown(bar);
}
