#include "signedpagecopy.h"

#include "net/pagepins.h"
#include "net/sitepublisher.h"
#include "platform/filereplace.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

using pagesignature::BlockStyle;

// Pages, scripts and what they load; anything else in the directory (a log, the shell's
// pictures, an editor's backup) is not the page's.
bool isLoadedByPages(const QString &path)
{
    return PageSigner::styleOfFile(path) || PageSigner::isLoadedResource(path);
}

bool isBelow(const QString &path, const QString &dir)
{
    return path == dir || path.startsWith(dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/'));
}

// Editors write in bursts (a temporary file, a rename, the old file removed).
constexpr int settleMsecs = 50;

} // namespace

QString SignedPageCopy::Changes::describe() const
{
    QStringList parts;
    const auto add = [&parts](const char *what, const QStringList &files) {
        if (!files.isEmpty())
            parts << QLatin1String(what) + files.join(QLatin1String(", "));
    };
    add("signed again: ", signedFiles);
    add("copied: ", copiedFiles);
    add("removed: ", removedFiles);
    return parts.join(QLatin1String("; "));
}

SignedPageCopy::SignedPageCopy(const QString &sourceDir, const PageSigner &signer, const QStringList &ignoredPaths,
                               QObject *parent)
    : QObject(parent)
    , m_source(QFileInfo(sourceDir).absoluteFilePath())
    , m_signer(signer)
{
    for (const QString &path : ignoredPaths) {
        if (!path.isEmpty())
            m_ignoredPaths << QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    }
    m_settle.setSingleShot(true);
    m_settle.setInterval(settleMsecs);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, &m_settle, qOverload<>(&QTimer::start));
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, &m_settle, qOverload<>(&QTimer::start));
    connect(&m_settle, &QTimer::timeout, this, [this] {
        const Changes changes = synchronise();
        watchTree();
        if (!changes.isEmpty())
            emit filesChanged(changes);
    });
}

bool SignedPageCopy::start(QString *error)
{
    if (!QFileInfo(m_source).isDir()) {
        *error = QStringLiteral("not a directory: ") + m_source;
        return false;
    }
    if (!m_copy.isValid()) {
        *error = QStringLiteral("cannot make a directory for the signed copies: ") + m_copy.errorString();
        return false;
    }
    // The returned paths are dropped, so the first pass emits no filesChanged(); a file that fails
    // in it emits copyFailed() and start() still returns true.
    synchronise();
    watchTree();
    return true;
}

QString SignedPageCopy::copyDir() const
{
    return m_copy.path();
}

bool SignedPageCopy::isIgnored(const QString &absolutePath) const
{
    const QString path = QDir::cleanPath(absolutePath);
    return std::any_of(m_ignoredPaths.cbegin(), m_ignoredPaths.cend(),
                       [&path](const QString &ignored) { return isBelow(path, ignored); });
}

bool SignedPageCopy::isPageFile(const QFileInfo &file) const
{
    return isLoadedByPages(file.fileName()) && !isIgnored(file.absoluteFilePath());
}

SignedPageCopy::Changes SignedPageCopy::synchronise()
{
    QHash<QString, Stamp> seen;
    Changes changes;
    const QDir source(m_source);
    // Hidden files and directories are left out: editors and tools keep their own there.
    QDirIterator it(m_source, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (!isPageFile(info))
            continue;
        const QString relativePath = source.relativeFilePath(info.filePath());
        const Stamp stamp{info.lastModified(), info.size()};
        seen.insert(relativePath, stamp);
        if (m_stamps.value(relativePath) == stamp)
            continue;
        QString reason;
        if (copyFile(relativePath, &reason)) {
            (PageSigner::styleOfFile(relativePath) ? changes.signedFiles : changes.copiedFiles) << relativePath;
        } else {
            seen.remove(relativePath); // tried again with the next change
            emit copyFailed(relativePath, reason);
        }
    }
    for (auto it = m_stamps.constBegin(); it != m_stamps.constEnd(); ++it) {
        if (!seen.contains(it.key())) {
            QFile::remove(m_copy.filePath(it.key()));
            changes.removedFiles << it.key();
        }
    }
    m_stamps = seen;
    if (!changes.isEmpty())
        pinPages(&changes);
    return changes;
}

void SignedPageCopy::pinPages(Changes *changes)
{
    SitePublisher::Site site;
    QStringList pages;
    for (auto it = m_stamps.constBegin(); it != m_stamps.constEnd(); ++it) {
        const bool page = PageSigner::styleOfFile(it.key()) == BlockStyle::Html;
        QFile file(page ? QDir(m_source).filePath(it.key()) : m_copy.filePath(it.key()));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QByteArray bytes = file.readAll();
        if (page) {
            const int block = pagesignature::finalBlockStart(BlockStyle::Html, bytes);
            bytes = block >= 0 ? bytes.left(block) : bytes;
            pages << it.key();
        }
        site.insert(it.key(), bytes);
    }
    for (const QString &page : qAsConst(pages)) {
        QList<pagepins::Pin> pins;
        QStringList outside;
        QString error;
        if (!SitePublisher::pinsOf(site, page, &pins, &outside, &error))
            emit copyFailed(page, error);
        const QByteArray content = site.value(page) + (pins.isEmpty() ? QByteArray() : pagepins::declaration(pins));
        if (!platform::replaceFile(m_copy.filePath(page), m_signer.signContent(BlockStyle::Html, content), &error,
                                   platform::FileAccess::KeptOrShared))
            emit copyFailed(page, error);
        else if (!changes->signedFiles.contains(page))
            changes->signedFiles << page;
    }
}

bool SignedPageCopy::copyFile(const QString &relativePath, QString *error) const
{
    QFile input(QDir(m_source).filePath(relativePath));
    if (!input.open(QIODevice::ReadOnly)) {
        *error = input.errorString();
        return false;
    }
    QByteArray body = input.readAll();
    if (const std::optional<BlockStyle> style = PageSigner::styleOfFile(relativePath)) {
        // A file signed before is signed again, not twice.
        const int block = pagesignature::finalBlockStart(*style, body);
        body = m_signer.signContent(*style, block >= 0 ? body.left(block) : body);
    }
    const QString target = m_copy.filePath(relativePath);
    QDir().mkpath(QFileInfo(target).absolutePath());
    // Written whole or not at all: the page server may be reading the old copy.
    return platform::replaceFile(target, body, error, platform::FileAccess::KeptOrShared);
}

void SignedPageCopy::watchTree()
{
    // Directories tell of files added, removed and renamed; files of being written.
    QStringList paths{m_source};
    QDirIterator it(m_source, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isDir() ? !isIgnored(info.absoluteFilePath()) : isPageFile(info))
            paths << info.filePath();
    }
    const QStringList watched = m_watcher.files() + m_watcher.directories();
    QStringList added;
    for (const QString &path : paths) {
        if (!watched.contains(path))
            added << path;
    }
    if (!added.isEmpty())
        m_watcher.addPaths(added);
}
