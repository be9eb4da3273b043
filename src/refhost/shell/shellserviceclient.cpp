/*
 * Holds work back until the client is connected and passes login prompt requests to an injected
 * service. Before setConnected runs, whenConnected queues work in m_waiting; setConnected then
 * runs the queue in order and emits connected().
 */
#include "host/shellserviceclient.h"

#include <QPointer>
#include <QTimer>

#include <utility>

ShellServiceClient::ShellServiceClient(const QString &widgetType, PromptBarService promptBarService,
                                       QObject *parent)
    : QObject(parent)
    , m_widgetType(widgetType)
    , m_promptBarService(std::move(promptBarService))
{
}

ShellServiceClient::~ShellServiceClient() = default;

QString ShellServiceClient::widgetType() const
{
    return m_widgetType;
}

bool ShellServiceClient::isConnected() const
{
    return m_connected;
}

void ShellServiceClient::requestGuideLoginPromptBar(const QByteArray &context, Callback done)
{
    const RpcResponse reply = m_connected && m_promptBarService ? m_promptBarService(context) : RpcResponse();
    // The service has already been called by now, but done waits for the event loop and is dropped
    // if the client is destroyed first.
    if (done)
        QTimer::singleShot(0, this, [done = std::move(done), reply] { done(reply); });
}

void ShellServiceClient::whenConnected(std::function<void()> work)
{
    if (!work)
        return;
    if (m_connected)
        work();
    else
        m_waiting.push_back(std::move(work));
}

void ShellServiceClient::setConnected()
{
    if (m_connected)
        return;
    m_connected = true;
    // Work may hand in more work (run at once now) or end the client.
    const std::vector<std::function<void()>> waiting = std::exchange(m_waiting, {});
    // Turns null when a work item deletes this client, so the loop stops before the emit.
    const QPointer<ShellServiceClient> self(this);
    for (const std::function<void()> &work : waiting) {
        work();
        if (!self)
            return;
    }
    emit connected();
}
