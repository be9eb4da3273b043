#pragma once

#include <QStringList>

// The texts of the host log's records of one module, in order (the time stamp and module
// stripped), read from the log file.
QStringList hostLogRecords(const QString &logFile, const QString &module = QStringLiteral("kpivra"));
