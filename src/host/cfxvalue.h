/*
 * Holds one configuration value as a type tag plus a separate field for each kind of content, with
 * arrays and objects nesting further values through shared pointers. Readers ask the type tests
 * first and then call the matching getter.
 */
#pragma once

#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QSharedPointer>
#include <QString>

// One typed value of the configuration centre.
class CfxValue
{
public:
    enum Type { Null, Bool, Double, String, Array, Object };

    CfxValue() = default;
    static QSharedPointer<CfxValue> fromJson(const QJsonValue &json);

    bool isObjectType() const { return m_type == Object; }
    bool isArrayType() const { return m_type == Array; }
    bool isBoolType() const { return m_type == Bool; }
    bool isDoubleType() const { return m_type == Double; }
    bool isStringType() const { return m_type == String; }

    // The getters do not check the tag; each returns its field whatever the type is.
    QMap<QString, QSharedPointer<CfxValue>> obejctValue() const { return m_object; }
    QList<QSharedPointer<CfxValue>> arrayValue() const { return m_array; }
    bool boolValue() const { return m_bool; }
    double doubleValue() const { return m_double; }
    QString stringValue() const { return m_string; }

private:
    // A default-constructed value stays Null, for which each of the type tests above answers
    // false.
    Type m_type = Null;
    bool m_bool = false;
    double m_double = 0;
    QString m_string;
    // Copying a value or its list copies pointers, so the copies share the same elements.
    QList<QSharedPointer<CfxValue>> m_array;
    QMap<QString, QSharedPointer<CfxValue>> m_object;
};
