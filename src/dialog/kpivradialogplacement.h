#pragma once

#include <QRect>
#include <QSize>

class QWidget;

// Where a pop-up stands beside its main window: at that window's top right when made, where
// its page asks later, and the account avatar that pop-ups point at.
class KPivraDialogPlacement
{
public:
    explicit KPivraDialogPlacement(QWidget *dialog);

    // The dialog's top-left corner at its main window's top-right point, at its current size.
    void placeAtMainWindow();
    // The page's rectangle, in global coordinates; ignored without a main window.
    void adjustGeometry(const QRect &rect);
    // Fixes the dialog at the page's size and lays it out at once, also while it is hidden. A
    // dialog that no page has placed keeps its top right corner at its main window's, inside
    // that window.
    void resizeForPage(const QSize &size);

    QRect avatarGeometry() const;
    int mainWindowState() const;

private:
    void keepInsideMainWindowTopRight();

    QWidget *const m_dialog;
    bool m_placedByPage = false;
};
