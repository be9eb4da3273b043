#pragma once

#include "host/hostexport.h"

#include "rpcresponse.h"

#include <QObject>

#include <functional>
#include <vector>

// A connection of this shell process to one of the suite's services (handed out by
// ShellProcessHost::cobClient). Requests need the connection to be up; work handed to
// whenConnected() waits for it.
class HOSTSHELL_API ShellServiceClient : public QObject
{
    Q_OBJECT
public:
    using Callback = std::function<void(const RpcResponse &)>;
    // What the service behind the client does with a prompt-bar request, and its reply.
    using PromptBarService = std::function<RpcResponse(const QByteArray &context)>;

    // Without a service, requests get an empty reply.
    explicit ShellServiceClient(const QString &widgetType, PromptBarService promptBarService = {},
                                QObject *parent = nullptr);
    ~ShellServiceClient() override;

    QString widgetType() const;
    bool isConnected() const;

    // Asks the service to show its guide-login prompt bar with `context` (UTF-8 JSON text).
    // `done` runs on this thread with the service's reply, after this returns. Requests made
    // while not connected are refused (done gets an empty reply) and the service is not asked.
    void requestGuideLoginPromptBar(const QByteArray &context, Callback done);

    // Runs `work` once the connection is up: from the event loop when it comes up, or at once
    // when it is up already. Dropped when the client goes first.
    void whenConnected(std::function<void()> work);

    // Takes the connection up (the reference process host does it from the event loop after
    // handing the client out) and runs the waiting work in order.
    void setConnected();

signals:
    void connected();

private:
    QString m_widgetType;
    PromptBarService m_promptBarService;
    bool m_connected = false;
    std::vector<std::function<void()>> m_waiting;
};
