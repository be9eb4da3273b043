#pragma once

#include <QMap>
#include <QString>

// What a finished remote call of the cloud service answered.
struct RpcResponse
{
    // The reply's fields by name.
    QMap<QString, QString> replyFields;
};
