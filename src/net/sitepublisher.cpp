#include "net/sitepublisher.h"

#include "net/pagepins.h"
#include "net/pagesignature.h"
#include "platform/filereplace.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace {

using pagesignature::BlockStyle;

bool isPage(const QString &path)
{
    return PageSigner::styleOfFile(path) == BlockStyle::Html;
}

bool isStyleSheet(const QString &path)
{
    return QFileInfo(path).suffix().toLower() == QLatin1String("css");
}

// The site path that `target`, written in the file at `from`, names; empty when it names
// nothing in the site (an absolute URL, data:, a fragment alone, or a path above the site).
QString sitePath(const QString &from, const QByteArray &target)
{
    const QUrl url(QString::fromUtf8(target));
    if (target.startsWith('#') || !url.isRelative() || target.startsWith("//") || url.path().isEmpty())
        return QString();
    const QUrl base = QUrl(QStringLiteral("site:/")).resolved(QUrl(from));
    const QString path = base.resolved(url).path();
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QLatin1String("/../")))
        return QString();
    return QDir::cleanPath(path.mid(1));
}

// `to` (a site path) as written relative to the page at `page`.
QByteArray relativeTo(const QString &page, const QString &to)
{
    return QDir(QFileInfo(QStringLiteral("/") + page).path()).relativeFilePath(QStringLiteral("/") + to).toUtf8();
}

bool writeFile(const QString &path, const QByteArray &data, QString *error)
{
    if (!QDir().mkpath(QFileInfo(path).path())) {
        *error = QStringLiteral("cannot create the directory of %1").arg(path);
        return false;
    }
    return platform::replaceFile(path, data, error, platform::FileAccess::KeptOrShared);
}

} // namespace

SitePublisher::SitePublisher(const PageSigner &signer)
    : m_signer(signer)
{
}

bool SitePublisher::publish(const QString &siteDir, const QString &outputDir, QStringList *report,
                            QString *error) const
{
    if (!QFileInfo(siteDir).isDir()) {
        *error = QStringLiteral("%1 is not a directory").arg(siteDir);
        return false;
    }
    Site site;
    QMap<QString, QString> notes;
    const QDir root(QFileInfo(siteDir).absoluteFilePath());
    QDirIterator files(root.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        const QString relative = root.relativeFilePath(path);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
            return false;
        }
        QByteArray bytes = file.readAll();
        QString note = QStringLiteral("copied");
        if (const std::optional<BlockStyle> style = PageSigner::styleOfFile(relative)) {
            if (pagesignature::finalBlockStart(*style, bytes) >= 0) {
                note = QStringLiteral("already signed, copied as it is");
            } else if (*style == BlockStyle::Script) {
                bytes = m_signer.signContent(*style, bytes);
                note = QStringLiteral("signed");
            } else {
                note.clear(); // signed below, with its pins
            }
        }
        site.insert(relative, bytes);
        notes.insert(relative, note);
    }

    for (auto it = site.begin(); it != site.end(); ++it) {
        const QString &path = it.key();
        if (notes.value(path).isEmpty()) {
            QList<pagepins::Pin> pins;
            QStringList unpinned;
            if (!pinsOf(site, path, &pins, &unpinned, error))
                return false;
            const QByteArray declaration = pins.isEmpty() ? QByteArray() : pagepins::declaration(pins);
            it.value() = m_signer.signContent(BlockStyle::Html, it.value() + declaration);
            QString note = QStringLiteral("signed with %1 pin%2").arg(pins.size()).arg(pins.size() == 1 ? QString() : QStringLiteral("s"));
            for (const QString &reference : qAsConst(unpinned))
                note += QStringLiteral("; not pinned (outside the site): ") + reference;
            notes[path] = note;
        }
        if (!writeFile(QDir(outputDir).filePath(path), it.value(), error))
            return false;
        report->append(path + QStringLiteral(": ") + notes.value(path));
    }
    return true;
}

// The pins of what the page at `page` references, what its style sheets name included, each
// pinned to the bytes the site serves. Pages need no pin: they are checked by their signature.
bool SitePublisher::pinsOf(const Site &site, const QString &page, QList<pagepins::Pin> *pins,
                           QStringList *outside, QString *error)
{
    // What to pin, each with the file it is named in.
    QList<QPair<QString, QByteArray>> pending;
    for (const pagepins::Reference &reference : pagepins::referencedBy(site.value(page)))
        pending.append({page, reference.target});
    QStringList seen;
    while (!pending.isEmpty()) {
        const auto [from, target] = pending.takeFirst();
        const QString path = sitePath(from, target);
        if (path.isEmpty()) {
            if (!target.startsWith('#') && !target.startsWith("data:"))
                outside->append(QString::fromUtf8(target));
            continue;
        }
        if (seen.contains(path) || isPage(path))
            continue;
        seen.append(path);
        if (!site.contains(path)) {
            *error = QStringLiteral("%1 names %2, which the site does not hold").arg(from, QString::fromUtf8(target));
            return false;
        }
        const QByteArray written = from == page ? target : relativeTo(page, path);
        pins->append({written, pagepins::digestOf(site.value(path))});
        if (isStyleSheet(path)) {
            for (const QByteArray &named : pagepins::referencedByStyleSheet(site.value(path)))
                pending.append({path, named});
        }
    }
    return true;
}
