#pragma once

#include <QObject>

#include <functional>

// The one object a page gets from the host. Qt WebKit lets the page call every public slot of
// an object it is given, so this object has a single entry point of its own and knows nothing
// but the function that takes the calls. What the host sends back comes through its two
// signals, which the client script connects to: each result or event is handed to that script
// as text it parses, with no script compiled for it.
//
// A gate serves one document of the main frame. Once closed (the main frame has moved on, or
// the document has had a sub-frame) it refuses every call, and writes each refusal to the host
// log, and sends nothing more: script that kept a reference to it must not reach the bridge,
// nor hear from it.
class JsPageGate : public QObject
{
    Q_OBJECT
public:
    using CallHandler = std::function<void(const QString &callName, const QString &argumentsJson, int callbackId)>;

    JsPageGate(CallHandler handler, QObject *parent);

    // For good; `reason` goes into the log lines of the refusals.
    void close(const QString &reason);
    bool isClosed() const;

    // To the document, while the gate is open: the result of its call `callbackId`, an event.
    void sendResult(int callbackId, const QString &resultJson);
    void sendEvent(const QString &eventName, const QString &payloadJson);

public slots:
    void call(const QString &callName, const QString &argumentsJson, int callbackId);

signals:
    void resultSent(int callbackId, const QString &resultJson);
    void eventSent(const QString &eventName, const QString &payloadJson);

private:
    CallHandler m_handler;
    QString m_closedBecause;
};
