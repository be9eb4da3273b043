#pragma once

#include <QString>
#include <QStringList>

class KPivraDialogPage;
class KPivraWebDialog;
class QEvent;
class ShellTab;

// What happens around a pop-up, told to its page: the pop-up's signals that the page's bridge
// object listens to, emitted for the main window's events, its tabs, the messages and the mouse
// leaving; and the record of whether a bridge hears the host's notifications, which the
// pop-up's notification slots emit themselves.
class KPivraDialogEventRelay
{
public:
    KPivraDialogEventRelay(KPivraWebDialog *dialog, const KPivraDialogPage &page);

    // Watches the dialog's main window (its events come to the dialog's eventFilter()) and its
    // tab bar, and notes the tab current now.
    void trackMainWindow();
    void stopTrackingMainWindow();
    QString originalTabType() const;

    void relayMainWindowEvent(const QEvent *event);
    void relayTabChange(ShellTab *newTab);
    void relayMessages(const QStringList &messages);
    void relayMouseLeave();
    // The record, under `tag`, that the page's bridge is told of the host's `notification`, or
    // that no bridge will hear it.
    void logNotification(const char *tag, const char *notification) const;

private:

    KPivraWebDialog *const m_dialog;
    const KPivraDialogPage &m_page;
    QString m_originalTabType;
};
