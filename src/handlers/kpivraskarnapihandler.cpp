#include "handlers/kpivraskarnapihandler.h"

#include "handlers/kpivracallgate.h"
#include "host/hostcloudservice.h"
#include "host/hostjsonhelper.h"
#include "host/jsbridgeobject.h"
#include "host/jscallcontext.h"
#include "host/jseventbroadcaster.h"
#include "host/shellapplication.h"

#include <QJsonObject>

namespace {

// Null when there is no shell application or it has no cloud proxy; both page methods test for it.
HostCloudService *cloudService()
{
    const ShellApplication *app = ShellApplication::instance();
    return app ? app->cloudSvrProxy() : nullptr;
}

std::string utf8(const QString &text)
{
    return text.toUtf8().toStdString();
}

// Has no task id yet: both slots add it afterwards, so that a page can match a failure to its call
// as well.
QJsonObject failurePayload()
{
    return {{QStringLiteral("result"), QStringLiteral("error")},
            {QStringLiteral("errormsg"), QStringLiteral("CloudService asyncCall faild")}};
}

// Sends the event to the page of the handler's bridge; nothing when there is no bridge or it
// has no broadcaster.
void broadcast(const JsApiHandler *handler, const QString &name, const QJsonObject &payload)
{
    JsBridgeObject *bridge = handler->jsObject();
    JsEventBroadcaster *events = bridge ? bridge->eventHandler() : nullptr;
    if (events)
        events->broadcastEventToCurrentWebview(name, HostJsonHelper::convertQJsonToString(payload));
}

} // namespace

KPivraSkarnApiHandler::KPivraSkarnApiHandler(JsBridgeObject *bridge, const KPivraCallGate &gate)
    : JsApiHandler(bridge, bridge)
    , m_gate(gate)
{
}

void KPivraSkarnApiHandler::setSynchronizeWorkSpace(JsCallContext &context)
{
    if (!m_gate.admit(context, "skarnjsapi.setSynchronizeWorkSpace"))
        return;
    const QVariantMap args = parseContextArgs(context, true);
    HostCloudService *cloud = cloudService();
    if (cloud && cloud->isSignedIn()) {
        const QString mode = args.value(QStringLiteral("turnOn"), true).toBool() ? QStringLiteral("auto")
                                                                                  : QStringLiteral("manual");
        context.result()["taskId"] = utf8(cloud->asyncCall(QStringLiteral("changeRoamingMode"), {mode}, this,
                                                           QStringLiteral("onSetRoamingMode")));
        return;
    }
    if (cloud && args.value(QStringLiteral("forceLoin"), true).toBool())
        cloud->requestSignIn(0, QString(), QString());
    context.result()["result"] = "not login";
}

void KPivraSkarnApiHandler::getSynchronizeWorkSpace(JsCallContext &context)
{
    if (!m_gate.admit(context, "skarnjsapi.getSynchronizeWorkSpace"))
        return;
    // Without a cloud service there is no call to start, hence no task id.
    HostCloudService *cloud = cloudService();
    if (!cloud)
        return;
    context.result()["taskId"] = utf8(cloud->asyncCall(QStringLiteral("getRoamingMode"), QStringList(), this,
                                                       QStringLiteral("onGetRoamingMode")));
}

void KPivraSkarnApiHandler::onSetRoamingMode(bool bOk, QString taskId, RpcResponse reponse)
{
    // Only bOk decides the event; for task "7" a success sends {"result": "ok", "taskId": "7"}.
    Q_UNUSED(reponse)
    QJsonObject payload = bOk ? QJsonObject{{QStringLiteral("result"), QStringLiteral("ok")}} : failurePayload();
    payload.insert(QStringLiteral("taskId"), taskId);
    broadcast(this, QStringLiteral("event.kpivra.skarnapihandleronsetroamingmode"), payload);
}

void KPivraSkarnApiHandler::onGetRoamingMode(bool bOk, QString taskId, RpcResponse reponse)
{
    // Starts as a failure and is replaced as a whole on success, so no "errormsg" is left beside
    // "ok".
    QJsonObject payload = failurePayload();
    if (bOk) {
        payload = {{QStringLiteral("mode"), reponse.replyFields.value(QStringLiteral("roamingmode"))},
                   {QStringLiteral("result"), QStringLiteral("ok")}};
    }
    payload.insert(QStringLiteral("taskId"), taskId);
    broadcast(this, QStringLiteral("event.kpivra.skarnapihandlerongetroamingmode"), payload);
}
