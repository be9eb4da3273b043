#pragma once

#include "dialog/kpivrawebdialog.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

class ShellMainWindow;

// The plug-in's pop-ups: the parent pop-up of each main window, which shows the growth
// service's messages, and the pop-ups that pages open by id. The process-wide controller owns
// the current registry; without one current() is null.
// A parent pop-up holds the messages for its page until the page is ready; when the registry
// goes, its parent pop-ups drop what they hold and take no more.
// Removing and clearing close the pop-ups at once; each deletes itself a moment later, so
// that a page's call that closes its own pop-up finishes first.
// Each pop-up it creates makes its page's bridge object with the factory set here; without
// one its pages have none.
class KPivraDialogRegistry : public QObject
{
    Q_OBJECT
public:
    static KPivraDialogRegistry *current();
    // Only the replacement of the process-wide controller calls this.
    static void setCurrent(KPivraDialogRegistry *registry);

    ~KPivraDialogRegistry() override;

    void setBridgeFactory(KPivraWebDialog::BridgeFactory factory);

    // The parent pop-up of `window`, made now when it has none (and shown when "needShowDialog"
    // says so); null without a window.
    KPivraWebDialog *ensureParentDialog(ShellMainWindow *window);
    // The parent pop-up of the current main window that a host notification goes to. One is
    // made when it has none, and null is returned then: its page is not there to hear it yet.
    KPivraWebDialog *parentDialogToNotify();
    // The parent pop-up of a main window, or null; never creates one.
    KPivraWebDialog *parentWebDialog(ShellMainWindow *window) const;
    QString createWebDialog(const QVariantMap &args);
    KPivraWebDialog *getWebDialog(const QString &id);
    void removeWebDialog(KPivraWebDialog *dialog);
    void clearWebDialogs();
    // Has the configuration centre tell the parent pop-up's page when the module's data
    // change. Needs the parent pop-up: a call that creates it adds no watch.
    void addWatchCfxModule(qint64 moduleId);

private:
    QString parentPageUrl() const;

    KPivraWebDialog::BridgeFactory bridgeFactory;
    QMap<ShellMainWindow *, QPointer<KPivraWebDialog>> parentDialogs;
    QMap<QString, QPointer<KPivraWebDialog>> webDialogs;
};
