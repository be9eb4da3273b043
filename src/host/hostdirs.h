#pragma once

#include <QString>

// The host's data directories.
class HostDirs
{
public:
    // The suite's application data directory; created when `create` is true.
    static QString appData(bool create);
    // The office data directory; created when `create` is true.
    static QString officeData(bool create);

    // Base directory of both (the environment variable KPIVRA_HOST_DATA by default,
    // else the user's generic data location + "/kpivra-host").
    static void setDataRoot(const QString &path);
};
