#pragma once

#include <QString>
#include <QStringList>

class KPivraDialogPage;
class KPivraWebDialog;
class QEvent;
class ShellTab;

// What happens around a pop-up, told to its page: the pop-up's signals that the page's bridge
// object listens to, emitted for the main window's events, its tabs, the messages and the
// host's notifications. A notification that no bridge will hear is logged as such.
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
    void relayCfxConfigurationChange(qlonglong projectId, qlonglong moduleId);
    void relayGeneralRecommendActionMsg(const QString &actionMsg);
    void relayGuideLoginFinished(const QString &action, const QString &reason);
    void relayMouseLeave();

private:
    // The record that the page's bridge is told of `notification`, or that no bridge will hear it.
    void logWhetherHeard(const char *tag, const char *notification) const;

    KPivraWebDialog *const m_dialog;
    const KPivraDialogPage &m_page;
    QString m_originalTabType;
};
