#include "platform/compositing.h"

#include <QCoreApplication>

namespace platform {

CompositingMonitor *CompositingMonitor::instance()
{
    static CompositingMonitor *monitor = [] {
        auto *created = new CompositingMonitor;
        // Goes with the application, before Qt closes its display connections.
        QObject::connect(QCoreApplication::instance(), &QObject::destroyed, [created] { delete created; });
        return created;
    }();
    return monitor;
}

} // namespace platform
