#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Finds, before a site of pop-up pages is published, what the plug-in would refuse when a
// pop-up loads it as `kpivra-sign publish` signs and pins it: what the pages' content policy
// does not run (inline event handlers, javascript: URLs, eval, frames, plug-in objects,
// workers, scripts from data: URLs) and what fails its check (https, what publish cannot pin:
// files outside the site, and files that only scripts name; files the site does not hold).
// Pages (.html, .htm), scripts (.js) and style sheets (.css) are read as text, each finding with
// its line.
class PageLint
{
public:
    struct Finding
    {
        QString file; // relative to the site's directory
        int line = 0;
        QString rule; // a short name such as "inline-handler"
        QString message;
    };

    // allowEval: the plug-in's setting allowPageEval is on where the site is shown.
    explicit PageLint(const QString &siteDir, bool allowEval = false);

    // Every page, script and style sheet below the directory, in path order.
    QList<Finding> checkSite() const;
    // One file from its bytes, without what only the whole site tells (missing and unpinned
    // files of the site); other kinds of file have no findings.
    QList<Finding> checkFile(const QString &relativePath, const QByteArray &bytes) const;

    // The rules with one line on each, for the tool's help.
    static QString rulesText();

private:
    QString m_siteDir;
    bool m_allowEval;
};
