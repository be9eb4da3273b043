#pragma once

#include <QString>
#include <QVariantMap>
#include <QVector>

// The reports that the growth service's library has not taken yet, kept on disk so that none
// is lost with the process: one file per report in the user's outbox directory, written whole
// (DurableStorage) before report() answers. Whoever sends a kept report first claims its file
// by renaming it, so two host processes never both send it; a process that dies between the
// send and the removal of the claimed file leaves it, and the next one to start sends the
// report again with the same "reportId". At most maxReports files are kept: the oldest go
// first, and the log counts them.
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
    // The claimed report was sent: its file goes.
    void sent(const Entry &entry);

    // The bytes of a report's file, and back; false for bytes that are not a whole report.
    static QByteArray encode(const QVariantMap &report);
    static bool decode(const QByteArray &bytes, QVariantMap *report);

private:
    QString pathOf(const QString &name, const char *suffix) const;
    void dropOldest(int keepAtMost);

    QString m_directory;
};
