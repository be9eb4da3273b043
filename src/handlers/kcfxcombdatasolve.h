#pragma once

#include "host/cfxnode.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QSharedPointer>
#include <QString>

// Turns the configuration centre's node tree into the JSON that pages receive. Stateless; each
// operation writes its entry and outcome to the host log.
class KCfxCombDataSolve
{
public:
    // A group becomes {"moduleGroupId", "moduleGroup": [members]}, a module
    // {"moduleId", "value": {data}}; a null node an empty object.
    static QJsonObject sovleCfxConfigurationData(QSharedPointer<CfxNode> node);
    // Entries with a null value or an empty key are dropped.
    static QJsonObject solveCfxValueMap(const QMap<QString, QSharedPointer<CfxValue>> &map);
    // An array here (an element of an array) becomes null: arrays expand only as map entries.
    static QJsonValue convertCfxValueToJsonValue(QSharedPointer<CfxValue> value);
};
