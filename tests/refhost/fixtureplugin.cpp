// A minimal plug-in for the shell's tests. It answers the host's messages as a plug-in must,
// logs under module "fixture" what it finds when each message arrives (and, at the exit query,
// whether the process is in the foreground), and from the start message to the exit query
// shows a red borderless pop-up at a fixed place over the current main window.
#include "host/hostlog.h"
#include "host/hostmessagecallback.h"
#include "host/hosttelemetry.h"
#include "host/shellapplication.h"
#include "host/shellmainwindow.h"
#include "platform/callingconvention.h"
#include "platform/foreground.h"

#include <QCoreApplication>
#include <QWidget>

#include <cstdint>

namespace {

QWidget *popup = nullptr;

void showPopupOver(const QWidget *window)
{
    popup = new QWidget(nullptr, Qt::FramelessWindowHint | Qt::Tool);
    QPalette red = popup->palette();
    red.setColor(QPalette::Window, Qt::red);
    popup->setPalette(red);
    popup->setAutoFillBackground(true);
    popup->setGeometry(QRect(window->geometry().topLeft() + QPoint(40, 30), QSize(120, 80)));
    popup->show();
}

QString describeHost()
{
    const ShellMainWindow *window = ShellApplication::currentMainWindow();
    return QStringLiteral("app=%1 window=%2 registry=%3 scope=%4 uuid=%5")
        .arg(QCoreApplication::instance() ? QStringLiteral("alive") : QStringLiteral("gone"),
             window && window->isVisible() ? QStringLiteral("visible") : QStringLiteral("none"),
             qEnvironmentVariable("KPIVRA_REGISTRY_ROOT"),
             qEnvironmentVariable("KPIVRA_IPC_SCOPE"), HostTelemetry::getUuid());
}

} // namespace

extern "C" Q_DECL_EXPORT std::int32_t KPIVRA_STDCALL AcceptHostMessage(std::uint32_t, std::uint32_t,
                                                                       const char16_t *text, std::uint32_t,
                                                                       HostMessageCallback *callback)
{
    const QString message = QString::fromUtf16(text);
    HostLog::writeInfo(QStringLiteral("fixture"),
                       QStringLiteral("message \"") + message + QLatin1String("\" ")
                           + describeHost());
    if (message == QLatin1String("QxoHost:QueryProcessExit")) {
        HostLog::writeInfo(QStringLiteral("fixture"),
                           platform::isForegroundProcess() ? QStringLiteral("foreground=yes")
                                                           : QStringLiteral("foreground=no"));
        delete popup;
        popup = nullptr;
        callback->invoke();
        return 99;
    }
    if (message.contains(QLatin1String("QxoHost")))
        return 100;
    if (!popup && ShellApplication::currentMainWindow())
        showPopupOver(ShellApplication::currentMainWindow());
    return 99;
}
