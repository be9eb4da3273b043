#include "jsapi/kpivraheartbeat.h"

#include "base/logstream.h"
#include "base/logtags.h"
#include "dialog/kpivrawebdialog.h"
#include "jsapi/kpivrapagedialogs.h"

#include <QTimer>

namespace {

constexpr int minHeartbeatInterval = 1000;
constexpr int maxHeartbeatInterval = 6000;

} // namespace

KPivraHeartbeat::KPivraHeartbeat(const QPointer<KPivraWebDialog> &dialog)
    : m_dialog(dialog)
{
}

KPivraHeartbeat::~KPivraHeartbeat() = default;

int KPivraHeartbeat::boundedInterval(const QString &requested)
{
    bool converted = false;
    // A number beyond int keeps its low 32 bits, as Qt converts a text value to int.
    const int interval = int(requested.toLongLong(&converted));
    return converted ? qBound(minHeartbeatInterval, interval, maxHeartbeatInterval) : minHeartbeatInterval;
}

void KPivraHeartbeat::watch(int interval)
{
    LogStream(logtags::kpivraJsApi::regHeartbeatMonitor) << interval;
    // A new registration restarts the monitor with its own period; the misses stay counted.
    m_timer = std::make_unique<QTimer>();
    QObject::connect(m_timer.get(), &QTimer::timeout, m_timer.get(), [this] { miss(); });
    m_timer->start(interval);
}

void KPivraHeartbeat::beat()
{
    LogStream{logtags::kpivraJsApi::heartbeat};
    m_misses = 0;
    if (m_timer)
        m_timer->start();
}

void KPivraHeartbeat::miss()
{
    ++m_misses;
    LogStream(logtags::kpivraJsApi::onHeartBeatTimeout) << m_misses;
    if (m_misses <= 1)
        return;
    if (m_timer)
        m_timer->stop();
    LogStream(logtags::kpivraJsApi::onHeartBeatTimeout) << "about to close";
    if (m_dialog)
        m_dialog->close();
    KPivraPageDialogs::postCloseEvent(QStringLiteral("client"));
}
