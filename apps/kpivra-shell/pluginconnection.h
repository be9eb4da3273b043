#pragma once

#include "host/hostmessagecallback.h"
#include "platform/callingconvention.h"

#include <QLibrary>
#include <QString>

#include <cstdint>

// The plug-in's message entry point, resolved by name from the library.
using AcceptHostMessageFn = std::int32_t(KPIVRA_STDCALL *)(std::uint32_t, std::uint32_t, const char16_t *text,
                                                          std::uint32_t, HostMessageCallback *callback);

// The host's end of one loaded plug-in: loads the library, sends it messages and is the
// callback the plug-in calls when it has let go on the exit query.
class PluginConnection final : private HostMessageCallback
{
public:
    PluginConnection();

    // Loads the library and resolves its entry point; false with the reason in *error.
    bool load(const QString &path, QString *error);
    bool isLoaded() const;

    // The first ordinary message: the plug-in starts its work.
    void sendStart();
    // Asks the plug-in to let go before the process ends; safe to call more than once.
    void sendExitQuery();

private:
    std::int32_t send(const QString &text);
    void invoke() override;

    QLibrary m_library;
    AcceptHostMessageFn m_acceptHostMessage = nullptr;
    bool m_exitQuerySent = false;
    bool m_exitAcknowledged = false;
};
