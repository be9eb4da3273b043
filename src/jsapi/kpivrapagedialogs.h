#pragma once

#include <QStringList>
#include <QVariantMap>

#include <optional>

class KPivraWebDialog;
class QSize;

// What a page does to dialogs: its own, and the dialogs of the registry that it names by id.
// Made for the length of one call around the page's own dialog (null once that is gone); it
// keeps nothing between calls.
class KPivraPageDialogs
{
public:
    explicit KPivraPageDialogs(KPivraWebDialog *own);

    // The page's own dialog; null once it is gone.
    KPivraWebDialog *own() const { return m_own; }

    // The dialog `id` names: the own dialog for an empty id while it exists, else the
    // registry's dialog of that id; null when there is none.
    KPivraWebDialog *find(const QString &id) const;

    // Fixes the dialog at `size` in page pixels (the host's scale factor applied).
    void resize(const QString &id, const QSize &size) const;
    // Closes the dialog and has the registry forget it; the close is counted even when there
    // is no such dialog.
    void close(const QString &id) const;
    // False when there is no such dialog.
    bool setVisible(const QString &id, bool visible) const;
    void show(const QString &id) const;
    void hide(const QString &id) const;
    // The id of a new dialog of the registry made with the page's `options`; none without a
    // registry.
    std::optional<QString> create(const QVariantMap &options) const;

    // Counts a closed pop-up for the growth service, by who closed it: "js" for its page,
    // "client" for the plug-in.
    static void postCloseEvent(const QString &caller);

    // The own dialog's page has set itself up.
    void markReady() const;
    // The own dialog's info list; none without the own dialog.
    std::optional<QStringList> infoList() const;
    // The type of the tab that was current when the own dialog opened; none without it.
    std::optional<QString> originalTabType() const;

private:
    KPivraWebDialog *m_own;
};
