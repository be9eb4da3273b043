#pragma once

#include "rpcresponse.h"

#include <QObject>

#include <functional>
#include <vector>

// A connection of this shell process to one of the suite's services (handed out by
// ShellProcessHost::cobClient). Requests need the connection to be up; work handed to
// whenConnected() waits for it.
class ShellServiceClient : public QObject
{
    Q_OBJECT
public:
    using Callback = std::function<void(const RpcResponse &)>;

    explicit ShellServiceClient(const QString &widgetType, QObject *parent = nullptr);
    ~ShellServiceClient() override;

    QString widgetType() const;
    bool isConnected() const;

    // Asks the service to show its guide-login prompt bar with `context` (UTF-8 JSON text).
    // `done` runs on this thread with the service's reply, after this returns. Requests made
    // while not connected are refused (done gets an empty reply) and nothing is shown.
    void requestGuideLoginPromptBar(const QByteArray &context, Callback done);

    // Runs `work` once the connection is up: from the event loop when it comes up, or at once
    // when it is up already. Dropped when the client goes first.
    void whenConnected(std::function<void()> work);

    // Takes the connection up (the reference process host does it from the event loop after
    // handing the client out) and runs the waiting work in order.
    void setConnected();

    // For a receiver of guideLoginPromptBarRequested, during the signal: the reply that the
    // request's `done` gets (none set: an empty reply).
    void setGuideLoginPromptBarReply(const RpcResponse &reply);

signals:
    void connected();
    // The service was asked to show the prompt bar (the reference process host shows it).
    void guideLoginPromptBarRequested(const QByteArray &context);

private:
    QString m_widgetType;
    bool m_connected = false;
    std::vector<std::function<void()>> m_waiting;
    RpcResponse m_promptBarReply;
};
