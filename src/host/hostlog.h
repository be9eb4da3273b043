#pragma once

#include <QString>

#include <functional>

// The host log: one line per record, with time, module and text.
class HostLog
{
public:
    static void writeInfo(const QString &module, const QString &text);

    // Where records go; empty (the default) means standard error.
    static void setLogFile(const QString &path);
    static QString logFile();
    // Records for which `echo` answers true go to standard error as well when they go to a
    // file (null: none). It is called with the log locked, from any thread.
    static void setStandardErrorEcho(std::function<bool(const QString &module, const QString &text)> echo);
};
