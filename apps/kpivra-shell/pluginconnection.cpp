/*
 * Talks to a plug-in through a single C function found by name, passing this object along as the
 * callback. load() must succeed before a message goes out; until then the send methods return
 * silently. The exit query is sent at most once, and the log tells whether the plug-in called back
 * by the time the query returned.
 */
#include "pluginconnection.h"

#include "host/hostlog.h"

namespace {

// Any text without the host keyword is an ordinary message.
const char startMessage[] = "start";
const char exitQuery[] = "QxoHost:QueryProcessExit";

void logHost(const QString &text)
{
    HostLog::writeInfo(QStringLiteral("host"), text);
}

} // namespace

PluginConnection::PluginConnection()
{
    // A host never unloads a plug-in: its objects may still be referenced until exit.
    m_library.setLoadHints(QLibrary::PreventUnloadHint);
}

bool PluginConnection::load(const QString &path, QString *error)
{
    m_library.setFileName(path);
    if (!m_library.load()) {
        *error = QStringLiteral("cannot load plug-in ") + path + QLatin1String(": ")
            + m_library.errorString();
        logHost(*error);
        return false;
    }
    m_acceptHostMessage = reinterpret_cast<AcceptHostMessageFn>(
        m_library.resolve("AcceptHostMessage"));
    // isLoaded() tests this pointer, not the library, so a library without the entry point counts
    // as not loaded although it remains in the process.
    if (!m_acceptHostMessage) {
        *error = QStringLiteral("cannot resolve AcceptHostMessage in ") + path
            + QLatin1String(": ") + m_library.errorString();
        logHost(*error);
        return false;
    }
    logHost(QStringLiteral("plug-in loaded from ") + m_library.fileName());
    return true;
}

bool PluginConnection::isLoaded() const
{
    return m_acceptHostMessage != nullptr;
}

void PluginConnection::sendStart()
{
    if (!isLoaded())
        return;
    const std::int32_t result = send(QLatin1String(startMessage));
    logHost(QStringLiteral("start message answered ") + QString::number(result));
}

void PluginConnection::sendExitQuery()
{
    if (!isLoaded() || m_exitQuerySent)
        return;
    // Set before the call, so that a second request arriving while the plug-in is still answering
    // does not send the query again.
    m_exitQuerySent = true;
    const std::int32_t result = send(QLatin1String(exitQuery));
    logHost(QStringLiteral("exit query answered ") + QString::number(result));
    // Tested as soon as send() returns: a callback made later still reaches invoke(), but this
    // line is already in the log.
    if (!m_exitAcknowledged)
        logHost(QStringLiteral("plug-in did not call back on the exit query"));
}

// The text pointer is valid only during the call, since callers pass a temporary string. Callers
// check isLoaded() first, because a null entry point would be called here.
std::int32_t PluginConnection::send(const QString &text)
{
    // utf16() is zero-terminated, as the plug-in expects.
    return m_acceptHostMessage(0, 0, reinterpret_cast<const char16_t *>(text.utf16()), 0, this);
}

void PluginConnection::invoke()
{
    m_exitAcknowledged = true;
    logHost(QStringLiteral("plug-in acknowledged exit"));
}
