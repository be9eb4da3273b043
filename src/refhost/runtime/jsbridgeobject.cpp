/*
 * Runs the page's calls on handler slots and sends their results back. queueJSAsynCall defers each
 * call to fromJSAsynCall, which finds the handler and its slot, parses the arguments into a
 * JsCallContext and invokes the slot. What the slot wrote into the context, or an error object,
 * then goes to the runner through callbackToJS. Events leave through the broadcaster owned here,
 * which uses the same runner.
 */
#include "host/jsbridgeobject.h"

#include "host/hostjsonhelper.h"
#include "host/jsapirunner.h"
#include "host/jscallcontext.h"
#include "host/jseventbroadcaster.h"

#include <QJsonDocument>
#include <QMetaMethod>
#include <QPointer>

#include <exception>

namespace {

// The public slot `method(JsCallContext &)` of the handler; invalid when there is none.
QMetaMethod pageMethod(const QObject *handler, const QString &method)
{
    // The exact parameter list is what limits the page's reach. The loop also covers inherited
    // methods, and this check keeps out public slots such as QObject's deleteLater(), which takes
    // no parameters.
    static const QList<QByteArray> parameters{QByteArrayLiteral("JsCallContext&")};
    const QByteArray name = method.toUtf8();
    const QMetaObject *meta = handler->metaObject();
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod candidate = meta->method(i);
        if (candidate.methodType() == QMetaMethod::Slot && candidate.access() == QMetaMethod::Public
            && candidate.name() == name && candidate.parameterTypes() == parameters) {
            return candidate;
        }
    }
    return QMetaMethod();
}

Json::Value errorResult(const char *message)
{
    Json::Value result(Json::objectValue);
    result["callstatus"] = "error";
    result["errormsg"] = message;
    return result;
}

} // namespace

// The bridge is its own jsObject. The base constructor may only store that pointer, since the
// bridge is not yet built at that point.
JsBridgeObject::JsBridgeObject(QObject *parent, JsApiRunner *runner)
    : JsApiHandler(parent, this)
    , m_runner(runner)
    , m_events(std::make_unique<JsEventBroadcaster>(runner))
{
}

JsBridgeObject::~JsBridgeObject() = default;

JsEventBroadcaster *JsBridgeObject::eventHandler() const
{
    return m_events.get();
}

void JsBridgeObject::queueJSAsynCall(const QString &callName, const QString &argumentsJson, int callbackId)
{
    // Queued even within one thread, so the caller returns before the method runs. The lambda
    // holds copies of the arguments, and Qt discards it if the bridge is deleted first.
    QMetaObject::invokeMethod(
        this, [this, callName, argumentsJson, callbackId] { fromJSAsynCall(callName, argumentsJson, callbackId); },
        Qt::QueuedConnection);
}

void JsBridgeObject::fromJSAsynCall(const QString &callName, const QString &argumentsJson, int callbackId)
{
    QString methodName;
    JsApiHandler *handler = findHandler(callName, &methodName);
    const QMetaMethod method = pageMethod(handler, methodName);
    if (!method.isValid()) {
        callbackToJS(callbackId, errorResult("unknown method"));
        return;
    }
    QJsonParseError error;
    const QJsonDocument arguments = QJsonDocument::fromJson(argumentsJson.toUtf8(), &error);
    // Arguments must be a JSON object: a call without any has to send "{}", as an empty string or
    // "[1]" is refused.
    if (error.error != QJsonParseError::NoError || !arguments.isObject()) {
        callbackToJS(callbackId, errorResult("malformed arguments"));
        return;
    }

    JsCallContext context(arguments.object());
    // A method may delete this bridge (closing the page's own dialog deletes its view).
    const QPointer<JsBridgeObject> self(this);
    bool ran = false;
    try {
        // The context lives on this stack frame, so the slot has to run directly and must not keep
        // a reference to it.
        ran = method.invoke(handler, Qt::DirectConnection, QGenericArgument("JsCallContext&", &context));
    } catch (const std::exception &) {
        // Nothing may unwind into the host's event loop; the page learns that the call failed.
    }
    // After an exception ran is still false, so a partly written result is dropped in favour of
    // the error.
    if (self)
        callbackToJS(callbackId, ran ? context.result() : errorResult("method failed"));
}

void JsBridgeObject::callbackToJS(int callbackId, const Json::Value &result)
{
    m_runner->deliverResult(callbackId, HostJsonHelper::convertJsonValueToString(result));
}
