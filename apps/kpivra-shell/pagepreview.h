#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include "signedpagecopy.h"

#include <memory>

// One page shown in the parent pop-up at once, for its author: a file served by the shell's
// page server (with --watch, from copies signed with the development key, signed again on
// every change) or an http URL. The shell's configuration centre names the page as the parent
// pop-up's.
class PagePreview : public QObject
{
    Q_OBJECT
public:
    // `page` is a file or an http(s) URL; `watchDir` (may be empty) holds the page's sources;
    // `shellOutputs` are the files and directories the shell writes, never taken for sources.
    PagePreview(const QString &page, const QString &watchDir, const QStringList &shellOutputs,
                QObject *parent = nullptr);
    ~PagePreview() override;

    // Checks the page and, with a watched directory, signs its copy. `*pagesDir` is the
    // directory the page server is to serve: unchanged for a URL and for a file below it, else
    // the file's own directory or the signed copy. False with the reason in *error.
    bool prepare(QString *pagesDir, QString *error);
    // Names the page's URL (under `serverBase` for a file) as the parent pop-up's page.
    bool publish(const QUrl &serverBase, QString *error);
    // Names the page again when configuration-centre data without the parent pop-up's
    // project replaced it.
    void keepPublished();
    bool needsPageServer() const;
    QString url() const;

signals:
    // The watched sources changed and their signed copies are up to date.
    void pagesChanged(const SignedPageCopy::Changes &changes);

private:
    QString m_page;
    QString m_watchDir;
    QStringList m_shellOutputs;
    QString m_servedDir;
    QString m_relativePath; // of a file, below the served directory
    QString m_url;
    std::unique_ptr<SignedPageCopy> m_copy;
};
