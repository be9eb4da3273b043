#pragma once

#include "host/jsapihandler.h"

class JsCallContext;
class KPivraCallGate;

// The page methods of the namespace "kpivra.util": whether the shell shows a modal window, and
// a notification "event.kpivra.modalstatechange" to the page whenever that changes, for as
// long as the page listens.
class KPivraUtilApiHandler : public JsApiHandler
{
    Q_OBJECT
public:
    // `bridge` is both the parent and the bridge whose page is served; `gate` decides its calls.
    KPivraUtilApiHandler(JsBridgeObject *bridge, const KPivraCallGate &gate);
    ~KPivraUtilApiHandler() override;

    // Forwards the shell's modal-state notifications to the page; every event goes on.
    bool eventFilter(QObject *watched, QEvent *event) override;

public slots:
    void isModal(JsCallContext &context);
    void listenModalEvent(JsCallContext &context);
    void cancelListenModalEvent(JsCallContext &context);

private:
    const KPivraCallGate &m_gate;
    bool m_listening = false;
};
