#include "handlers/kpivrautilapihandler.h"

#include "handlers/kpivracallgate.h"
#include "host/hostjsonhelper.h"
#include "host/jsbridgeobject.h"
#include "host/jscallcontext.h"
#include "host/jseventbroadcaster.h"
#include "host/shellapplication.h"

#include <QCoreApplication>
#include <QJsonObject>

KPivraUtilApiHandler::KPivraUtilApiHandler(JsBridgeObject *bridge, const KPivraCallGate &gate)
    : JsApiHandler(bridge, bridge)
    , m_gate(gate)
{
}

KPivraUtilApiHandler::~KPivraUtilApiHandler()
{
    // The application object may already be gone at shutdown, so it is tested before the filter is
    // removed.
    if (m_listening && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

void KPivraUtilApiHandler::isModal(JsCallContext &context)
{
    if (!m_gate.admit(context, "kpivra.util.isModal"))
        return;
    const ShellApplication *app = ShellApplication::instance();
    context.result()["bModal"] = app && !app->getOrvelModalStack().isEmpty();
}

void KPivraUtilApiHandler::listenModalEvent(JsCallContext &context)
{
    if (!m_gate.admit(context, "kpivra.util.listenModalEvent"))
        return;
    if (m_listening) {
        context.result()["msg"] = "already listened";
        return;
    }
    m_listening = true;
    QCoreApplication::instance()->installEventFilter(this);
    context.result()["msg"] = "ok";
}

void KPivraUtilApiHandler::cancelListenModalEvent(JsCallContext &context)
{
    if (!m_gate.admit(context, "kpivra.util.cancelListenModalEvent"))
        return;
    if (!m_listening)
        return;
    m_listening = false;
    QCoreApplication::instance()->removeEventFilter(this);
}

bool KPivraUtilApiHandler::eventFilter(QObject *, QEvent *event)
{
    const JsBridgeObject *bridge = jsObject();
    JsEventBroadcaster *events = bridge ? bridge->eventHandler() : nullptr;
    if (!events || !m_listening)
        return false;
    QString state;
    if (event->type() == ShellApplication::ModalStateModal)
        state = QStringLiteral("modal");
    else if (event->type() == ShellApplication::ModalStateModeless)
        state = QStringLiteral("modaless"); // the spelling pages know
    else
        return false;
    events->broadcastEventToCurrentWebview(QStringLiteral("event.kpivra.modalstatechange"),
                                           HostJsonHelper::convertQJsonToString({{QStringLiteral("newState"), state}}));
    return false;
}
