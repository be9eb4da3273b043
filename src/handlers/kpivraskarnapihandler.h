#pragma once

#include "host/jsapihandler.h"
#include "host/rpcresponse.h"

#include <QString>

class JsBridgeObject;
class JsCallContext;
class KPivraCallGate;

// The page methods of the "skarnjsapi" namespace: read and change whether the host roams the
// user's workspace through its cloud service. Each call answers with the remote call's task id;
// the outcome reaches the page later as an event carrying the same "taskId".
class KPivraSkarnApiHandler : public JsApiHandler
{
    Q_OBJECT
public:
    // `bridge` is both the parent and the bridge whose page is served; `gate` decides its calls.
    KPivraSkarnApiHandler(JsBridgeObject *bridge, const KPivraCallGate &gate);

public slots:
    void setSynchronizeWorkSpace(JsCallContext &context);
    void getSynchronizeWorkSpace(JsCallContext &context);

private slots:
    // Invoked by name by the cloud service when a remote call ends.
    void onSetRoamingMode(bool bOk, QString taskId, RpcResponse reponse);
    void onGetRoamingMode(bool bOk, QString taskId, RpcResponse reponse);

private:
    const KPivraCallGate &m_gate;
};
