#pragma once

#include <QJsonObject>

#include <json/value.h>

// One call of a page: the arguments the page passed (a JSON object) and the result object that
// the called method fills in. The result starts as an empty JSON object and goes to the page's
// callback once the method has returned.
class JsCallContext
{
public:
    explicit JsCallContext(const QJsonObject &arguments);

    const QJsonObject &arguments() const;
    Json::Value &result();
    const Json::Value &result() const;

private:
    QJsonObject m_arguments;
    Json::Value m_result{Json::objectValue};
};
