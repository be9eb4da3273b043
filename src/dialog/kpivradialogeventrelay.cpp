#include "dialog/kpivradialogeventrelay.h"

#include "base/logstream.h"
#include "base/logtags.h"
#include "dialog/kpivradialogpage.h"
#include "dialog/kpivrawebdialog.h"
#include "dialog/relatedmainwindow.h"
#include "host/shellmainwindow.h"
#include "host/shellpluginwidget.h"
#include "host/shelltab.h"
#include "host/shelltabbar.h"

#include <QWindowStateChangeEvent>

namespace {

QString tabTypeName(ShellTab *tab)
{
    if (!tab || !tab->subPage())
        return QString();
    return ShellPluginWidget::convertWidgetType(tab->subPage());
}

} // namespace

KPivraDialogEventRelay::KPivraDialogEventRelay(KPivraWebDialog *dialog, const KPivraDialogPage &page)
    : m_dialog(dialog)
    , m_page(page)
{
}

void KPivraDialogEventRelay::trackMainWindow()
{
    ShellMainWindow *mainWindow = relatedMainWindow(m_dialog);
    if (!mainWindow)
        return;
    mainWindow->installEventFilter(m_dialog);
    if (ShellTabBar *tabBar = mainWindow->tabBar()) {
        m_originalTabType = tabTypeName(tabBar->currentTab());
        QObject::connect(tabBar, &ShellTabBar::currentTabChanged, m_dialog, &KPivraWebDialog::onTabChanged);
    }
}

void KPivraDialogEventRelay::stopTrackingMainWindow()
{
    if (ShellMainWindow *mainWindow = relatedMainWindow(m_dialog))
        mainWindow->removeEventFilter(m_dialog);
}

QString KPivraDialogEventRelay::originalTabType() const
{
    return m_originalTabType;
}

// Main-window moves, resizes, hides and state changes.
void KPivraDialogEventRelay::relayMainWindowEvent(const QEvent *event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
        emit m_dialog->mainWindowGeometryChanged(event->type());
        break;
    case QEvent::Hide:
        emit m_dialog->mainWindowHidden();
        break;
    case QEvent::WindowStateChange:
        emit m_dialog->mainWindowStateChanged(
            static_cast<int>(static_cast<const QWindowStateChangeEvent *>(event)->oldState()),
            m_dialog->mainWindowState());
        break;
    default:
        break;
    }
}

void KPivraDialogEventRelay::relayTabChange(ShellTab *newTab)
{
    ShellMainWindow *mainWindow = ShellApplication::findRelatedMainWindow(newTab);
    if (!mainWindow || !mainWindow->tabBar())
        return;
    emit m_dialog->tabChanged(tabTypeName(newTab), tabTypeName(mainWindow->tabBar()->lastCurrentTab()));
}

// Observers hear of the messages before the page does.
void KPivraDialogEventRelay::relayMessages(const QStringList &messages)
{
    emit m_dialog->messagesArrived(messages);
    emit m_dialog->messagesForPage(messages);
}

void KPivraDialogEventRelay::logNotification(const char *tag, const char *notification) const
{
    if (m_page.bridge())
        LogStream(tag) << QLatin1String("notify ") + QLatin1String(notification);
    else
        LogStream(tag) << QLatin1String("jsapi is null, can not notify ") + QLatin1String(notification);
}

// Only the Qt WebKit page wants to hear that the mouse left the pop-up.
void KPivraDialogEventRelay::relayMouseLeave()
{
    if (m_page.useOffScreenRendering())
        return;
    if (!m_page.bridge())
        LogStream(logtags::kpivraWebDialog::leaveEvent) << "jsapi is null, can not notify leaveEvent";
    emit m_dialog->mouseLeft();
}
