#pragma once

#include <QObject>

#include <functional>

// The one object a page gets from the host. Qt WebKit lets the page call every public slot of
// an object it is given, so this object has a single entry point of its own and knows nothing
// but the function that takes the calls.
class JsPageGate : public QObject
{
    Q_OBJECT
public:
    using CallHandler = std::function<void(const QString &callName, const QString &argumentsJson, int callbackId)>;

    JsPageGate(CallHandler handler, QObject *parent);

public slots:
    void call(const QString &callName, const QString &argumentsJson, int callbackId);

private:
    CallHandler m_handler;
};
