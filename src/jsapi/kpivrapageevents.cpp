#include "jsapi/kpivrapageevents.h"

#include "base/kpivrasession.h"
#include "base/logstream.h"
#include "base/logtags.h"
#include "host/hostjsonhelper.h"
#include "host/jsbridgeobject.h"
#include "host/jseventbroadcaster.h"

#include <QJsonDocument>

KPivraPageEvents::KPivraPageEvents(JsBridgeObject *bridge)
    : m_bridge(bridge)
{
}

void KPivraPageEvents::send(const QString &name, const QJsonObject &payload) const
{
    m_bridge->eventHandler()->broadcastEventToCurrentWebview(name, HostJsonHelper::convertQJsonToString(payload));
}

void KPivraPageEvents::deliverMessages(const QStringList &messages) const
{
    for (const QString &message : messages) {
        LogStream(logtags::kpivraJsApi::notifyMsgToJs) << message;
        send(QStringLiteral("event.kpivra.msgarrive"), messagePayload(message));
    }
    KPivraSession::postSampledEventIfRunning(QStringLiteral("ktovi_pivra_msgtojs"),
                     {{QStringLiteral("count"), QString::number(messages.size())}});
}

QJsonObject KPivraPageEvents::messagePayload(const QString &message)
{
    // Text that is not JSON, or holds an array such as "[1]", gives an empty "result", while
    // "callstatus" stays "ok".
    return {{QStringLiteral("callstatus"), QStringLiteral("ok")},
            {QStringLiteral("result"), QJsonDocument::fromJson(message.toUtf8()).object()}};
}
