#pragma once

#include "host/hostexport.h"

#include "jsapihandler.h"

#include <memory>

class JsApiRunner;
class JsEventBroadcaster;

namespace Json {
class Value;
}

// The object that serves one page: it routes the page's calls to its own methods and to its
// handlers, hands each result to the call's callback, and sends events to the page. The runner
// is where the page lives; it must outlive the bridge (it usually is the bridge's parent).
class HOSTRUNTIME_API JsBridgeObject : public JsApiHandler
{
    Q_OBJECT
public:
    JsBridgeObject(QObject *parent, JsApiRunner *runner);
    ~JsBridgeObject() override;

    JsEventBroadcaster *eventHandler() const;

    // Runs a page's call from the event loop, once the page's script has returned: a method may
    // then close or delete the very view whose page called it. Unknown names and arguments that
    // are not a JSON object get an error result (see the page API document).
    void queueJSAsynCall(const QString &callName, const QString &argumentsJson, int callbackId);

private:
    void fromJSAsynCall(const QString &callName, const QString &argumentsJson, int callbackId);
    void callbackToJS(int callbackId, const Json::Value &result);

    JsApiRunner *m_runner;
    std::unique_ptr<JsEventBroadcaster> m_events;
};
