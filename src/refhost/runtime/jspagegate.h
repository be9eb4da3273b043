#pragma once

#include <QObject>

#include <functional>

// The one object a page gets from the host. Qt WebKit lets the page call every public slot of
// an object it is given, so this object has a single entry point of its own and knows nothing
// but the function that takes the calls.
//
// A gate serves one document of the main frame. Once closed (the main frame has moved on, or
// the document has had a sub-frame) it refuses every call, and writes each refusal to the host
// log: script that kept a reference to it must not reach the bridge.
class JsPageGate : public QObject
{
    Q_OBJECT
public:
    using CallHandler = std::function<void(const QString &callName, const QString &argumentsJson, int callbackId)>;

    JsPageGate(CallHandler handler, QObject *parent);

    // For good; `reason` goes into the log lines of the refusals.
    void close(const QString &reason);
    bool isClosed() const;

public slots:
    void call(const QString &callName, const QString &argumentsJson, int callbackId);

private:
    CallHandler m_handler;
    QString m_closedBecause;
};
