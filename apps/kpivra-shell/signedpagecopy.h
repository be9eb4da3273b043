#pragma once

#include "net/pagesigner.h"

#include <QDateTime>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHash>
#include <QObject>
#include <QTemporaryDir>
#include <QTimer>

#include <optional>

// A copy of a page directory in which every page and script is signed, kept up to date: a
// change below the directory (a file written, added, removed or renamed over) is copied and
// signed again once the burst of changes has settled. Only the files a page can load take part
// (pages, scripts, style sheets, images, fonts, data); hidden files, editors' backups, logs and
// the paths given as ignored (what the shell itself writes) are neither copied nor watched.
class SignedPageCopy : public QObject
{
    Q_OBJECT
public:
    // What one synchronisation changed in the copy, by path relative to the directory.
    struct Changes
    {
        QStringList signedFiles;
        QStringList copiedFiles; // as they are: the plug-in does not check them
        QStringList removedFiles;
        bool isEmpty() const { return signedFiles.isEmpty() && copiedFiles.isEmpty() && removedFiles.isEmpty(); }
        // "signed again: a.js; copied: b.css; removed: c.png", leaving out the empty parts.
        QString describe() const;
    };

    // `ignoredPaths` are files or directories (absolute or relative to the working directory).
    SignedPageCopy(const QString &sourceDir, const PageSigner &signer, const QStringList &ignoredPaths = {},
                   QObject *parent = nullptr);

    // Copies and signs everything and starts watching; false with the reason in *error.
    bool start(QString *error);
    QString copyDir() const;

signals:
    // After a change was copied.
    void filesChanged(const SignedPageCopy::Changes &changes);
    // A file could not be copied; the copy keeps its earlier state of that file.
    void copyFailed(const QString &relativePath, const QString &reason);

private:
    struct Stamp
    {
        QDateTime modified;
        qint64 size = -1;
        bool operator==(const Stamp &other) const { return modified == other.modified && size == other.size; }
    };

    // Brings the copy up to the source's state.
    Changes synchronise();
    bool copyFile(const QString &relativePath, QString *error) const;
    // Signs every page of the copy again with the pins of what it loads as the copy holds it.
    void pinPages(Changes *changes);
    void watchTree();
    // A file of the page's own: one that a page loads, and not below an ignored path.
    bool isPageFile(const QFileInfo &file) const;
    bool isIgnored(const QString &absolutePath) const;

    QString m_source;
    QStringList m_ignoredPaths; // absolute and clean
    PageSigner m_signer;
    QTemporaryDir m_copy;
    QFileSystemWatcher m_watcher;
    QTimer m_settle;
    QHash<QString, Stamp> m_stamps;
};
