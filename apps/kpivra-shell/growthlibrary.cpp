/*
 * Loads a library by path, looks up one entry point in it and calls that at once. The loaded flag
 * is set between the lookup and the call, and both failures are logged as well as returned.
 */
#include "growthlibrary.h"

#include "host/hostlog.h"

#include <cstdint>

namespace {

using AnnounceStateChangeFn = std::int32_t (*)();

void logHost(const QString &text)
{
    HostLog::writeInfo(QStringLiteral("host"), text);
}

} // namespace

GrowthLibrary::GrowthLibrary()
{
    // The plug-ins keep the entry points they found in it.
    m_library.setLoadHints(QLibrary::PreventUnloadHint);
}

bool GrowthLibrary::isLoaded() const
{
    return m_loaded;
}

bool GrowthLibrary::load(const QString &path, QString *error)
{
    m_library.setFileName(path);
    if (!m_library.load()) {
        *error = QStringLiteral("cannot load the growth service's library ") + path
            + QLatin1String(": ") + m_library.errorString();
        logHost(*error);
        return false;
    }
    const auto announce = reinterpret_cast<AnnounceStateChangeFn>(
        m_library.resolve("KtoviAnnounceStateChange"));
    // The library stays in the process on this path, but isLoaded() keeps answering false because
    // m_loaded is not set.
    if (!announce) {
        *error = QStringLiteral("cannot resolve KtoviAnnounceStateChange in ") + path
            + QLatin1String(": ") + m_library.errorString();
        logHost(*error);
        return false;
    }
    // Set before the call below, so that isLoaded() already answers true to code that runs during
    // the announcement.
    m_loaded = true;
    logHost(QStringLiteral("growth service's library loaded from ") + m_library.fileName());
    const std::int32_t notified = announce();
    logHost(QStringLiteral("state change announced to ") + QString::number(notified)
            + QLatin1String(" plug-ins"));
    return true;
}
