#pragma once

#include "jsapi/kpivrapagedialogs.h"

#include <QList>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

class KPivraWebDialog;
class QScreen;

// Where a page's dialogs are and how they stand: the main window, its avatar and tabs, the
// screens, and the placement, z-order and activation of a dialog. Page pixels are device pixels
// divided by the host's scale factor, each component truncated. Made for one call around the
// page's own dialog, like KPivraPageDialogs, which finds the dialogs that ids name.
class KPivraPageWindow
{
public:
    struct MainWindowGeometry
    {
        QRect geometry; // page pixels, as all of these
        QSize maximum;
        QSize minimum;
        double scale = 1.0;
    };

    explicit KPivraPageWindow(KPivraWebDialog *own);

    // The avatar of the dialog's main window; none without the dialog or a shown avatar.
    std::optional<QRect> avatarGeometry(const QString &id) const;
    // Sizes the dialog to `rect` (page pixels) and places it there; false without the dialog.
    bool adjust(const QString &id, const QRect &rect) const;
    // The state of the own dialog's main window (0 without it); none when there is no dialog
    // `id`, which only has to exist.
    std::optional<int> windowState(const QString &id) const;
    // The own dialog's main window; none without it.
    std::optional<MainWindowGeometry> mainWindowGeometry() const;
    // The type of the current main window's current tab; none when it has no page.
    static std::optional<QString> currentTabType();

    // The application's screens, in its order; none without screens (no GUI application).
    static std::optional<QList<QScreen *>> screens();
    static std::optional<int> primaryScreenIndex();
    // The index of the dialog's screen; 0 without the dialog or screens.
    int screenIndex(const QString &id) const;

    // 1 normal, 2 top-most, 3 bottom of the z-order; other values leave the dialog as it is.
    void setStaysState(const QString &id, int staysState) const;
    // Restores the dialog if minimised, raises, shows and activates it.
    void activate(const QString &id) const;

private:
    KPivraPageDialogs m_dialogs;
};
