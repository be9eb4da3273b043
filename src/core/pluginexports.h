#pragma once

#include "platform/callingconvention.h"

#include <QtGlobal>

#include <cstdint>

class HostMessageCallback;

// The plug-in's two exports: everything else is hidden.
extern "C" {

// Handles a host message: 99 when handled (an ordinary message replaces the controller, the
// exit query "QxoHost:QueryProcessExit" removes it and calls the callback back), 100 for any
// other host message (a text containing "QxoHost").
Q_DECL_EXPORT std::int32_t KPIVRA_STDCALL AcceptHostMessage(std::uint32_t, std::uint32_t, const char16_t *text,
                                                            std::uint32_t, HostMessageCallback *callback);

// Called by the growth service's library when its state changes: the bridge's new state, or
// -1 before the first report.
Q_DECL_EXPORT std::int32_t onKtoviSdkStateChange();
}
