/*
 * Carries one call's arguments, which are read-only, and the result that the invoked method fills
 * in.
 */
#include "host/jscallcontext.h"

JsCallContext::JsCallContext(const QJsonObject &arguments)
    : m_arguments(arguments)
{
}

const QJsonObject &JsCallContext::arguments() const
{
    return m_arguments;
}

Json::Value &JsCallContext::result()
{
    return m_result;
}

const Json::Value &JsCallContext::result() const
{
    return m_result;
}
