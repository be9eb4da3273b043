#pragma once

#include <QLibrary>
#include <QString>

// The growth service's library as a host loads it on its own: by path, never unloaded. Once
// loaded, it is asked to announce its state to the plug-ins, which then send the reports they
// kept while it was missing.
class GrowthLibrary
{
public:
    GrowthLibrary();

    bool isLoaded() const;
    // Loads the library and calls its KtoviAnnounceStateChange; false, with the reason in
    // *error, when it cannot be loaded or has no such entry point.
    bool load(const QString &path, QString *error);

private:
    QLibrary m_library;
    bool m_loaded = false;
};
