#include "platform/foreground.h"

#include <QCoreApplication>
#include <QGuiApplication>

namespace platform {

// There is no system-wide foreground window to compare against here, so the process counts
// as in the foreground while the application is active (one of its windows has focus).
bool isForegroundProcess()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

} // namespace platform
