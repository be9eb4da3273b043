#pragma once

#include "net/pagesigner.h"

#include <QDateTime>
#include <QFileSystemWatcher>
#include <QHash>
#include <QObject>
#include <QTemporaryDir>
#include <QTimer>

#include <optional>

// A copy of a page directory in which every page and script is signed, kept up to date: a
// change below the directory (a file written, added, removed or renamed over) is copied and
// signed again once the burst of changes has settled.
class SignedPageCopy : public QObject
{
    Q_OBJECT
public:
    SignedPageCopy(const QString &sourceDir, const PageSigner &signer, QObject *parent = nullptr);

    // Copies and signs everything and starts watching; false with the reason in *error.
    bool start(QString *error);
    QString copyDir() const;

signals:
    // After a change was copied: the paths (relative to the directory) copied or removed.
    void filesChanged(const QStringList &relativePaths);
    // A file could not be copied; the copy keeps its earlier state of that file.
    void copyFailed(const QString &relativePath, const QString &reason);

private:
    struct Stamp
    {
        QDateTime modified;
        qint64 size = -1;
        bool operator==(const Stamp &other) const { return modified == other.modified && size == other.size; }
    };

    // Brings the copy up to the source's state; the paths that changed.
    QStringList synchronise();
    bool copyFile(const QString &relativePath, QString *error) const;
    void watchTree();

    QString m_source;
    PageSigner m_signer;
    QTemporaryDir m_copy;
    QFileSystemWatcher m_watcher;
    QTimer m_settle;
    QHash<QString, Stamp> m_stamps;
};
