/*
 * Answers a page's questions about windows, tabs and screens, and moves, stacks or activates its
 * dialogs. Functions that take an id resolve it through KPivraPageDialogs::find and act on the
 * result, except windowState, which then asks the own dialog. Geometry is divided by the host's
 * scale factor on its way to the page and multiplied on its way back. An empty optional means that
 * there was nothing to ask, which the caller must tell apart from a zero.
 */
#include "jsapi/kpivrapagewindow.h"

#include "base/logstream.h"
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
    LogStream("KPivraJsApi::getAvatarGeometry");
    const KPivraWebDialog *dialog = m_dialogs.find(id);
    if (!dialog) {
        LogStream("KPivraJsApi::getAvatarGeometry") << "dlg is null";
        return std::nullopt;
    }
    const QRect avatar = dialog->avatarGeometry();
    // isNull() is true only when width and height are both 0; a rectangle with just one zero side
    // passes.
    if (avatar.isNull()) {
        LogStream("KPivraJsApi::getAvatarGeometry") << "rect is null";
        return std::nullopt;
    }
    const QRect rect = toLogicalRect(avatar);
    LogStream("KPivraJsApi::getAvatarGeometry") << rect.x() << rect.y() << rect.width() << rect.height();
    return rect;
}

bool KPivraPageWindow::adjust(const QString &id, const QRect &rect) const
{
    LogStream("KPivraJsApi::adjustPos");
    KPivraWebDialog *dialog = m_dialogs.find(id);
    if (!dialog) {
        LogStream("KPivraJsApi::adjustPos") << "fail";
        return false;
    }
    LogStream("KPivraJsApi::adjustPos") << rect.x() << rect.y() << rect.width() << rect.height();
    // The size is fixed first, then the dialog is placed. Both calls start from the page's own
    // rectangle, so the scale is applied once to each and not twice to the size.
    dialog->resizeForPage(HostStyle::dpiScaledSize(rect.width(), rect.height()));
    dialog->adjustGeometry(HostStyle::dpiScaledRect(rect));
    return true;
}

std::optional<int> KPivraPageWindow::windowState(const QString &id) const
{
    LogStream("KPivraJsApi::getCurrentWindowState");
    if (!m_dialogs.find(id)) {
        LogStream("KPivraJsApi::getCurrentWindowState") << "fail";
        return std::nullopt;
    }
    LogStream("KPivraJsApi::getCurrentWindowState") << "success";
    // The state is the own dialog's main window's; the selected dialog only has to exist.
    const KPivraWebDialog *own = m_dialogs.own();
    // 0 comes up when the page names another dialog after its own has gone.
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
    // Starts from the application's current main window, which need not be the one the page's
    // dialog belongs to. Each link of the chain may be missing, and a null is carried down to the
    // single test of subPage.
    const ShellMainWindow *mainWindow = ShellApplication::currentMainWindow();
    const ShellTabBar *tabBar = mainWindow ? mainWindow->tabBar() : nullptr;
    const ShellTab *tab = tabBar ? tabBar->currentTab() : nullptr;
    QWidget *subPage = tab ? tab->subPage() : nullptr;
    if (!subPage)
        return std::nullopt;
    const QString name = ShellPluginWidget::convertWidgetType(subPage);
    LogStream("KPivraJsApi::getCurrentTabType") << name;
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
    LogStream("KPivraJsApi::getCurrentScreenIndex");
    const KPivraWebDialog *dialog = m_dialogs.find(id);
    // The fallback equals the index of the first screen. With a dialog and screens, indexOf
    // replaces it, giving -1 for a screen that is not in the list.
    int index = 0;
    if (dialog) {
        LogStream("KPivraJsApi::getContainerScreenIndex");
        if (hasScreens()) {
            index = int(QGuiApplication::screens().indexOf(dialog->screen()));
            LogStream("KPivraJsApi::getContainerScreenIndex") << index;
        }
    }
    return index;
}

void KPivraPageWindow::setStaysState(const QString &id, int staysState) const
{
    LogStream("KPivraJsApi::setWindowStaysState") << staysState;
    KPivraWebDialog *dialog = m_dialogs.find(id);
    if (!dialog)
        return;
    LogStream("KPivraJsApi::setWindowType") << staysState;
    if (const std::optional<platform::ZOrder> order = zOrderOf(staysState)) {
        // Must come before windowHandle(), which is null as long as the dialog has no native
        // window. The returned id itself is not needed.
        dialog->winId(); // the native window, created now if the dialog was never shown
        platform::setWindowZOrder(dialog->windowHandle(), *order);
    }
    LogStream("KPivraJsApi::setWindowType") << "success";
}

void KPivraPageWindow::activate(const QString &id) const
{
    LogStream("KPivraJsApi::activateWindow");
    KPivraWebDialog *dialog = m_dialogs.find(id);
    if (!dialog)
        return;
    LogStream("KPivraJsApi::activateWindow");
    // raise() and show() leave a minimised window minimised, so it is restored first. Activation
    // comes last because only a visible window can take the focus.
    if (dialog->isMinimized())
        dialog->showNormal();
    dialog->raise();
    dialog->show();
    dialog->activateWindow();
    LogStream("KPivraJsApi::activateWindow") << "success";
}
