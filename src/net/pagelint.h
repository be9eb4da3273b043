#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Finds, before a site of pop-up pages is published, what the plug-in would refuse when a
// pop-up loads it: what the pages' content policy does not run (inline event handlers,
// javascript: URLs, eval, frames, plug-in objects, workers) and what fails its check (images
// other than PNG, fonts, fetched data, scripts that are no signed script, https). Pages (.html,
// .htm), scripts (.js) and style sheets (.css) are read as text, each finding with its line;
// what they name is looked up below the site's directory.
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
    // One file of the site, from its bytes; other kinds of file have no findings.
    QList<Finding> checkFile(const QString &relativePath, const QByteArray &bytes) const;

    // The rules with one line on each, for the tool's help.
    static QString rulesText();

private:
    QString m_siteDir;
    bool m_allowEval;
};
