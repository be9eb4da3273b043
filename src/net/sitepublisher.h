#pragma once

#include "net/pagepins.h"
#include "net/pagesigner.h"

#include <QList>
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

// Publishes a site folder in one go: every file of the folder goes to the output folder, each
// script (.js) signed, each page (.html, .htm) with the pins of everything it references in the
// site (style sheets, images, fonts, data, scripts as served, and what its style sheets name in
// turn) declared in its signed bytes, then signed. A page or script that already ends with a
// signature block is copied byte for byte. References outside the site (absolute URLs, data:,
// fragments) get no pin; a reference to a file the site does not hold is an error.
class SitePublisher
{
public:
    explicit SitePublisher(const PageSigner &signer);

    // Reads `siteDir` and writes `outputDir` (made if needed); false with *error when a file
    // cannot be read or written or a page names a file of the site that is not there. *report
    // gets one line per file, relative to the site.
    bool publish(const QString &siteDir, const QString &outputDir, QStringList *report, QString *error) const;

    // The served bytes of each file of a site, by path relative to it (pages as written).
    using Site = QMap<QString, QByteArray>;
    // The pins of what the page at `page` loads from `site`, what its style sheets name
    // included; *outside gets the references that are not in the site. False with *error when
    // the page names a file of the site that is not there.
    static bool pinsOf(const Site &site, const QString &page, QList<pagepins::Pin> *pins, QStringList *outside,
                       QString *error);

private:
    const PageSigner &m_signer;
};
