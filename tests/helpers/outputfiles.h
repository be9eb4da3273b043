#pragma once

#include <QJsonObject>
#include <QList>
#include <QStringList>

// Readers of the files that the host and the growth service's stand-in write.

// The texts of the host log's records of one module, in order (time stamp and module stripped).
QStringList hostLogRecords(const QString &logFile, const QString &module = QStringLiteral("kpivra"));

// The objects of a file with one JSON object per line (telemetry events, reports).
QList<QJsonObject> jsonLines(const QString &path);
