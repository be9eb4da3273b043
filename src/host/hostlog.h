#pragma once

#include <QString>

// The host log: one line per record, with time, module and text.
class HostLog
{
public:
    static void writeInfo(const QString &module, const QString &text);

    // Where records go; empty (the default) means standard error.
    static void setLogFile(const QString &path);
    static QString logFile();
};
