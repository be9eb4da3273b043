#pragma once

#include <QString>
#include <QVariantMap>

class KPivraWebDialog;

// The pop-ups that pages open by id, and the configuration-centre watch of the parent pop-up,
// as the bridge reaches them. The process-wide controller is the current registry; without one
// current() is null.
class KPivraDialogRegistry
{
public:
    static KPivraDialogRegistry *current() { return s_current; }
    // Only the replacement of the process-wide controller calls this.
    static void setCurrent(KPivraDialogRegistry *registry) { s_current = registry; }

    virtual QString createWebDialog(const QVariantMap &args) = 0;
    virtual KPivraWebDialog *getWebDialog(const QString &id) = 0;
    virtual void removeWebDialog(KPivraWebDialog *dialog) = 0;
    virtual void addWatchCfxModule(qint64 moduleId) = 0;

protected:
    KPivraDialogRegistry() = default;
    ~KPivraDialogRegistry() = default;

private:
    static inline KPivraDialogRegistry *s_current = nullptr;
};
