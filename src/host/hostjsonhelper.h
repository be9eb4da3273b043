#pragma once

#include <QJsonObject>
#include <QString>

namespace Json {
class Value;
}

// Conversions between Qt's JSON types, jsoncpp values and JSON text.
class HostJsonHelper
{
public:
    // Compact JSON text of the object.
    static QString convertQJsonToString(const QJsonObject &object);
    // Compact JSON text of a jsoncpp value.
    static QString convertJsonValueToString(const Json::Value &value);
};
