/*
 * Turns a JSON value into a tree of shared CfxValue objects, calling itself for array items and
 * object members. For example, {"a": [1, true]} becomes an Object whose "a" is an Array holding a
 * Double and a Bool.
 */
#include "host/cfxvalue.h"

#include <QJsonArray>
#include <QJsonObject>

QSharedPointer<CfxValue> CfxValue::fromJson(const QJsonValue &json)
{
    auto value = QSharedPointer<CfxValue>::create();
    switch (json.type()) {
    case QJsonValue::Bool:
        value->m_type = Bool;
        value->m_bool = json.toBool();
        break;
    case QJsonValue::Double:
        value->m_type = Double;
        value->m_double = json.toDouble();
        break;
    case QJsonValue::String:
        value->m_type = String;
        value->m_string = json.toString();
        break;
    case QJsonValue::Array: {
        value->m_type = Array;
        const QJsonArray items = json.toArray();
        for (const QJsonValue &item : items)
            value->m_array.append(fromJson(item));
        break;
    }
    case QJsonValue::Object: {
        value->m_type = Object;
        const QJsonObject members = json.toObject();
        for (auto it = members.constBegin(); it != members.constEnd(); ++it)
            value->m_object.insert(it.key(), fromJson(it.value()));
        break;
    }
    // Neither case sets a type, so the value keeps the one it was created with.
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return value;
}
