#include "jspagegate.h"

JsPageGate::JsPageGate(CallHandler handler, QObject *parent)
    : QObject(parent)
    , m_handler(std::move(handler))
{
}

void JsPageGate::call(const QString &callName, const QString &argumentsJson, int callbackId)
{
    m_handler(callName, argumentsJson, callbackId);
}
