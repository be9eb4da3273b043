#pragma once

#include <QString>

// Facts about the installed suite.
class HostInfo
{
public:
    // The suite's version text, e.g. "6.0.1.1015".
    static QString version();
    // Replaces the version text for this process (the reference host has no installation to
    // read it from).
    static void setVersion(const QString &version);
};
