#include "jsapi/kpivrapagewindow.h"

#include "base/logstream.h"
#include "base/logtags.h"
#include "dialog/kpivrawebdialog.h"
#include "host/hoststyle.h"
#include "host/shellapplication.h"
#include "host/shellmainwindow.h"
#include "host/shellpluginwidget.h"
#include "host/shelltab.h"
#include "host/shelltabbar.h"
#include "platform/zorder.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace {

// Device pixels to page pixels: each component divided by the scale factor, truncated.
QRect toLogicalRect(const QRect &rect)
{
    // At a scale of 1.5, a width of 100 becomes 66. The int conversion cuts towards zero, so an x
    // of -100, on a screen left of the primary one, becomes -66 and not -67.
    const qreal scale = HostStyle::dpiScaled(qreal(1.0));
    return QRect(int(rect.x() / scale), int(rect.y() / scale), int(rect.width() / scale), int(rect.height() / scale));
}

QSize toLogicalSize(const QSize &size, qreal scale)
{
    return QSize(int(size.width() / scale), int(size.height() / scale));
}

// Screens exist only for a GUI application.
bool hasScreens()
{
    // The cast also gives null when no application object exists, so the screen functions can be
    // called at any time.
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr;
}

// An unknown number gives no value instead of Normal, so that the caller can leave the z-order
// alone.
std::optional<platform::ZOrder> zOrderOf(int staysState)
{
    switch (staysState) {
    case 1:
        return platform::ZOrder::Normal;
    case 2:
        return platform::ZOrder::TopMost;
    case 3:
        return platform::ZOrder::Bottom;
    default:
        return std::nullopt;
    }
}

} // namespace

KPivraPageWindow::KPivraPageWindow(KPivraWebDialog *own)
    : m_dialogs(own)
{
}

std::optional<QRect> KPivraPageWindow::avatarGeometry(const QString &id) const
{
    LogStream{logtags::kpivraJsApi::getAvatarGeometry};
    const KPivraWebDialog *dialog = m_dialogs.find(id);
    if (!dialog) {
        LogStream(logtags::kpivraJsApi::getAvatarGeometry) << "dlg is null";
        return std::nullopt;
    }
    const QRect avatar = dialog->avatarGeometry();
    if (avatar.isNull()) {
        LogStream(logtags::kpivraJsApi::getAvatarGeometry) << "rect is null";
        return std::nullopt;
    }
    const QRect rect = toLogicalRect(avatar);
    LogStream(logtags::kpivraJsApi::getAvatarGeometry) << rect.x() << rect.y() << rect.width() << rect.height();
    return rect;
}

bool KPivraPageWindow::adjust(const QString &id, const QRect &rect) const
{
    LogStream{logtags::kpivraJsApi::adjustPos};
    KPivraWebDialog *dialog = m_dialogs.find(id);
    if (!dialog) {
        LogStream(logtags::kpivraJsApi::adjustPos) << "fail";
        return false;
    }
    LogStream(logtags::kpivraJsApi::adjustPos) << rect.x() << rect.y() << rect.width() << rect.height();
    dialog->resizeForPage(HostStyle::dpiScaledSize(rect.width(), rect.height()));
    dialog->adjustGeometry(HostStyle::dpiScaledRect(rect));
    return true;
}

std::optional<int> KPivraPageWindow::windowState(const QString &id) const
{
    LogStream{logtags::kpivraJsApi::getCurrentWindowState};
    if (!m_dialogs.find(id)) {
        LogStream(logtags::kpivraJsApi::getCurrentWindowState) << "fail";
        return std::nullopt;
    }
    LogStream(logtags::kpivraJsApi::getCurrentWindowState) << "success";
    // The state is the own dialog's main window's; the selected dialog only has to exist.
    const KPivraWebDialog *own = m_dialogs.own();
    return own ? own->mainWindowState() : 0;
}

std::optional<KPivraPageWindow::MainWindowGeometry> KPivraPageWindow::mainWindowGeometry() const
{
    KPivraWebDialog *own = m_dialogs.own();
    const ShellMainWindow *mainWindow = own ? ShellApplication::findRelatedMainWindow(own) : nullptr;
    if (!mainWindow)
        return std::nullopt;
    // The scale goes back to the page with the sizes, so that it can convert them itself. A widget
    // without a maximum has Qt's 16777215 there, which at 1.25 reaches the page as 13421772.
    const qreal scale = HostStyle::dpiScaled(qreal(1.0));
    return MainWindowGeometry{toLogicalRect(mainWindow->geometry()), toLogicalSize(mainWindow->maximumSize(), scale),
                              toLogicalSize(mainWindow->minimumSize(), scale), double(scale)};
}

std::optional<QString> KPivraPageWindow::currentTabType()
{
    const ShellMainWindow *mainWindow = ShellApplication::currentMainWindow();
    const ShellTabBar *tabBar = mainWindow ? mainWindow->tabBar() : nullptr;
    const ShellTab *tab = tabBar ? tabBar->currentTab() : nullptr;
    QWidget *subPage = tab ? tab->subPage() : nullptr;
    if (!subPage)
        return std::nullopt;
    const QString name = ShellPluginWidget::convertWidgetType(subPage);
    LogStream(logtags::kpivraJsApi::getCurrentTabType) << name;
    return name;
}

std::optional<QList<QScreen *>> KPivraPageWindow::screens()
{
    if (!hasScreens())
        return std::nullopt;
    return QGuiApplication::screens();
}

std::optional<int> KPivraPageWindow::primaryScreenIndex()
{
    if (!hasScreens())
        return std::nullopt;
    // The position in the same list that screens() returns, so a page can use it as an index
    // there; -1 if the primary screen is not in the list.
    return int(QGuiApplication::screens().indexOf(QGuiApplication::primaryScreen()));
}

int KPivraPageWindow::screenIndex(const QString &id) const
{
    LogStream{logtags::kpivraJsApi::getCurrentScreenIndex};
    const KPivraWebDialog *dialog = m_dialogs.find(id);
    int index = 0;
    if (dialog) {
        LogStream{logtags::kpivraJsApi::getContainerScreenIndex};
        if (hasScreens()) {
            index = int(QGuiApplication::screens().indexOf(dialog->screen()));
            LogStream(logtags::kpivraJsApi::getContainerScreenIndex) << index;
        }
    }
    return index;
}

void KPivraPageWindow::setStaysState(const QString &id, int staysState) const
{
    LogStream(logtags::kpivraJsApi::setWindowStaysState) << staysState;
    KPivraWebDialog *dialog = m_dialogs.find(id);
    if (!dialog)
        return;
    LogStream(logtags::kpivraJsApi::setWindowType) << staysState;
    if (const std::optional<platform::ZOrder> order = zOrderOf(staysState)) {
        dialog->winId(); // the native window, created now if the dialog was never shown
        platform::setWindowZOrder(dialog->windowHandle(), *order);
    }
    LogStream(logtags::kpivraJsApi::setWindowType) << "success";
}

void KPivraPageWindow::activate(const QString &id) const
{
    LogStream{logtags::kpivraJsApi::activateWindow};
    KPivraWebDialog *dialog = m_dialogs.find(id);
    if (!dialog)
        return;
    LogStream{logtags::kpivraJsApi::activateWindow};
    if (dialog->isMinimized())
        dialog->showNormal();
    dialog->raise();
    dialog->show();
    dialog->activateWindow();
    LogStream(logtags::kpivraJsApi::activateWindow) << "success";
}
