#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QVector>

#include <memory>

namespace platform {
class NamedMutex;
}

// The reports that the growth service's library has not taken yet, kept on disk so that none
// is lost with the process: one file per report in the user's outbox directory, written whole
// (DurableStorage) before report() answers. Whoever sends a kept report first claims its file
// by renaming it to a name of its own, so two host processes never both send it; while it
// holds claims a process also holds a named mutex of that name, its sign of life. A claim
// whose process has died (its mutex is free) is taken back by the next process to start,
// which sends the report again with the same "reportId". At most maxReports files are kept:
// the oldest go first, and the log counts them.
class KToviOutbox
{
public:
    static constexpr int maxReports = 100;

    // A report, and the name of its file in the outbox (empty when it has none).
    struct Entry
    {
        QVariantMap report;
        QString name;
    };

    explicit KToviOutbox(const QString &directory);
    ~KToviOutbox();
    KToviOutbox(const KToviOutbox &) = delete;
    KToviOutbox &operator=(const KToviOutbox &) = delete;

    // The reports that earlier processes kept and nobody sent, oldest first. A claim left by a
    // process that died while sending counts as not sent. Files that are not whole reports (a
    // damaged one, say) are logged and left where they are.
    QVector<Entry> leftovers();
    // Keeps a report (it has a "reportId"); an entry without a name when it could not be
    // written (logged): it is then sent from memory alone.
    Entry keep(const QVariantMap &report);
    // Whether this process may send the entry's report now: it claimed the report's file, or
    // the report has none. False when another process claimed it first.
    bool claim(const Entry &entry);
    // The claimed report was sent: its file goes (now, or when it can: see the log).
    void sent(const Entry &entry);

    // The bytes of a report's file, and back; false for bytes that are not a whole report.
    static QByteArray encode(const QVariantMap &report);
    static bool decode(const QByteArray &bytes, QVariantMap *report);

private:
    QString pathOf(const QString &name, const QString &suffix) const;
    void dropOldest(int keepAtMost);
    void removeSentClaims();

    QString m_directory;
    QString m_claimSuffix; // ".sending-" and this process's token
    std::unique_ptr<platform::NamedMutex> m_alive; // held from the first claim on
    QStringList m_sentClaims; // files of sent reports that could not be removed yet
};
