#include "dialog/kpivradialogplacement.h"

#include "dialog/relatedmainwindow.h"
#include "host/shellapplication.h"
#include "host/shellheaderbar.h"
#include "host/shellmainwindow.h"

#include <QCoreApplication>
#include <QLayout>
#include <QVariantList>
#include <QWidget>

namespace {

const char avatarListProperty[] = "__korvelstartpage_avatar_list__";

QRect globalGeometry(const QWidget *widget)
{
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

// The avatar that one of the host's start pages shows in `mainWindow`: the first widget of the
// start pages' shared list that belongs to that window, or null.
QWidget *startPageAvatar(ShellMainWindow *mainWindow)
{
    const QVariant list = QCoreApplication::instance()->property(avatarListProperty);
    if (!list.canConvert<QVariantList>())
        return nullptr;
    const QVariantList entries = list.toList();
    for (const QVariant &entry : entries) {
        auto *widget = qobject_cast<QWidget *>(entry.value<QObject *>());
        if (widget && ShellApplication::findRelatedMainWindow(widget) == mainWindow)
            return widget;
    }
    return nullptr;
}

} // namespace

KPivraDialogPlacement::KPivraDialogPlacement(QWidget *dialog)
    : m_dialog(dialog)
{
}

void KPivraDialogPlacement::placeAtMainWindow()
{
    const ShellMainWindow *mainWindow = relatedMainWindow(m_dialog);
    if (!mainWindow)
        return;
    m_dialog->setGeometry(QRect(mainWindow->mapToGlobal(mainWindow->rect().topRight()), m_dialog->size()));
}

void KPivraDialogPlacement::adjustGeometry(const QRect &rect)
{
    if (!relatedMainWindow(m_dialog))
        return;
    m_placedByPage = true;
    m_dialog->setGeometry(rect);
}

void KPivraDialogPlacement::resizeForPage(const QSize &size)
{
    m_dialog->setFixedSize(size);
    if (!m_placedByPage)
        keepInsideMainWindowTopRight();
    // A hidden widget hears of its new size only when shown: lay the browser out now.
    m_dialog->layout()->setGeometry(m_dialog->rect());
}

QRect KPivraDialogPlacement::avatarGeometry() const
{
    ShellMainWindow *mainWindow = relatedMainWindow(m_dialog);
    if (!mainWindow || !mainWindow->headerBar())
        return QRect();

    QWidget *avatar = mainWindow->headerBar()->avatarWidget();
    // With the header's avatar hidden, a start page may be showing its own.
    if (!avatar || !avatar->isVisible())
        avatar = startPageAvatar(mainWindow);
    return avatar && avatar->isVisible() ? globalGeometry(avatar) : QRect();
}

int KPivraDialogPlacement::mainWindowState() const
{
    const ShellMainWindow *mainWindow = relatedMainWindow(m_dialog);
    return mainWindow ? static_cast<int>(mainWindow->windowState()) : 0;
}

void KPivraDialogPlacement::keepInsideMainWindowTopRight()
{
    const ShellMainWindow *mainWindow = relatedMainWindow(m_dialog);
    if (!mainWindow)
        return;
    const QPoint topRight = mainWindow->mapToGlobal(mainWindow->rect().topRight());
    m_dialog->move(topRight.x() - m_dialog->width() + 1, topRight.y());
}
