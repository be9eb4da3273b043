#include "core/pluginexports.h"

#include "base/logstream.h"
#include "base/logtags.h"
#include "core/kpivra.h"
#include "growth/ktoviproxy.h"
#include "host/hostmessagecallback.h"

#include <QString>

namespace {

constexpr std::int32_t handled = 99;
constexpr std::int32_t notHandled = 100;

} // namespace

// Nothing may leave an export as an exception: the host is not ours.
std::int32_t KPIVRA_STDCALL AcceptHostMessage(std::uint32_t, std::uint32_t, const char16_t *text,
                                              std::uint32_t, HostMessageCallback *callback)
{
    try {
        const QString message = text ? QString::fromUtf16(text) : QString();
        if (!message.contains(QLatin1String("QxoHost"))) {
            KPivra::replaceInstance(nullptr);
            KPivra::replaceInstance(new KPivra);
            return handled;
        }
        if (message == QLatin1String("QxoHost:QueryProcessExit")) {
            KPivra::replaceInstance(nullptr);
            if (callback)
                callback->invoke();
            return handled;
        }
        return notHandled;
    } catch (...) {
        LogStream(logtags::acceptHostMessage) << "failed";
        return notHandled;
    }
}

std::int32_t onKtoviSdkStateChange()
{
    try {
        return KToviProxy::stateChanged();
    } catch (...) {
        return -1;
    }
}
