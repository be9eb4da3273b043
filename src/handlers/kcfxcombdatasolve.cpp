#include "handlers/kcfxcombdatasolve.h"

#include "base/logtags.h"
#include "host/hostlog.h"

#include <QJsonArray>

namespace {

QString nodeTag()
{
    return QLatin1String(logtags::kcfxCombDataSolve::sovleCfxConfigurationData);
}

QString mapTag()
{
    return QLatin1String(logtags::kcfxCombDataSolve::solveCfxValueMap);
}

QString valueTag()
{
    return QLatin1String(logtags::kcfxCombDataSolve::convertCfxValueToJsonValue);
}

} // namespace

QJsonObject KCfxCombDataSolve::sovleCfxConfigurationData(QSharedPointer<CfxNode> node)
{
    // Logged per node, not per tree: a group with three modules writes four blank entry records
    // and four "success" records.
    HostLog::writeInfo(nodeTag(), QString());
    if (!node) {
        HostLog::writeInfo(nodeTag(), QStringLiteral("cfx null"));
        return QJsonObject();
    }

    // Ids travel as JSON numbers, so ids above 2^53 lose their lowest bits.
    const QJsonValue id(static_cast<double>(node->getId()));
    QJsonObject result;
    if (node->isGroup()) {
        QJsonArray members;
        const QList<QSharedPointer<CfxNode>> children = node->getChild();
        // A null child still adds an element, an empty object, so the array keeps the number and
        // order of the children.
        for (const QSharedPointer<CfxNode> &child : children)
            members.append(sovleCfxConfigurationData(child));
        result.insert(QStringLiteral("moduleGroupId"), id);
        result.insert(QStringLiteral("moduleGroup"), members);
    } else {
        result.insert(QStringLiteral("moduleId"), id);
        result.insert(QStringLiteral("value"), solveCfxValueMap(node->getData()));
    }
    HostLog::writeInfo(nodeTag(), QStringLiteral("success"));
    return result;
}

QJsonObject KCfxCombDataSolve::solveCfxValueMap(const QMap<QString, QSharedPointer<CfxValue>> &map)
{
    HostLog::writeInfo(mapTag(), QString());
    QJsonObject result;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        const QSharedPointer<CfxValue> &value = it.value();
        // Only a null pointer or an empty key loses the entry; a value object of type Null keeps
        // its key and becomes JSON null.
        if (!value || it.key().isEmpty()) {
            HostLog::writeInfo(mapTag(), QStringLiteral("it value is null or it key is empty"));
            continue;
        }
        if (value->isObjectType()) {
            result.insert(it.key(), solveCfxValueMap(value->obejctValue()));
        } else if (value->isArrayType()) {
            QJsonArray elements;
            const QList<QSharedPointer<CfxValue>> items = value->arrayValue();
            // Elements keep their positions, with null standing in for what cannot be converted:
            // 1, [2], {"a": 3} becomes 1, null, {"a": 3}.
            for (const QSharedPointer<CfxValue> &item : items)
                elements.append(convertCfxValueToJsonValue(item));
            result.insert(it.key(), elements);
        } else {
            result.insert(it.key(), convertCfxValueToJsonValue(value));
        }
    }
    return result;
}

QJsonValue KCfxCombDataSolve::convertCfxValueToJsonValue(QSharedPointer<CfxValue> value)
{
    // The map walk has already dropped null values, so within this class a null arrives here only
    // as an array element.
    if (!value) {
        HostLog::writeInfo(valueTag(), QStringLiteral("cfx null"));
        return QJsonValue();
    }
    if (value->isObjectType())
        return solveCfxValueMap(value->obejctValue());
    if (value->isBoolType())
        return value->boolValue();
    if (value->isDoubleType())
        return value->doubleValue();
    if (value->isStringType())
        return value->stringValue();
    // Arrays and untyped values.
    return QJsonValue();
}
