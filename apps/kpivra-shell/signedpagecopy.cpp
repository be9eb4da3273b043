/*
 * Mirrors a source directory into a temporary one, signing HTML and script files on the way and
 * copying the rest byte for byte. start() makes the first full pass; after that each watcher
 * notification restarts a short timer, whose timeout runs synchronise() and then watchTree().
 * synchronise() compares each file's time and size with m_stamps, the record of the previous pass,
 * and hands differing files to copyFile(). The copy goes away with the object, which owns the
 * temporary directory.
 */
#include "signedpagecopy.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

using pagesignature::BlockStyle;

// Only these files are checked by the plug-in; everything else is copied as it is.
std::optional<BlockStyle> styleOfFile(const QString &path)
{
    // suffix() takes what follows the last dot, so Page.HTML counts as html and a.min.js as js.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("html") || suffix == QLatin1String("htm"))
        return BlockStyle::Html;
    if (suffix == QLatin1String("js"))
        return BlockStyle::Script;
    return std::nullopt;
}

// Editors write in bursts (a temporary file, a rename, the old file removed).
constexpr int settleMsecs = 50;

} // namespace

SignedPageCopy::SignedPageCopy(const QString &sourceDir, const PageSigner &signer, QObject *parent)
    : QObject(parent)
    , m_source(QFileInfo(sourceDir).absoluteFilePath())
    , m_signer(signer)
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(settleMsecs);
    // A notification restarts the running timer: changes at 0, 30 and 60 ms lead to one pass at
    // about 110 ms.
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, &m_settle, qOverload<>(&QTimer::start));
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, &m_settle, qOverload<>(&QTimer::start));
    connect(&m_settle, &QTimer::timeout, this, [this] {
        const QStringList changed = synchronise();
        watchTree();
        if (!changed.isEmpty())
            emit filesChanged(changed);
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

QStringList SignedPageCopy::synchronise()
{
    QHash<QString, Stamp> seen;
    QStringList changed;
    const QDir source(m_source);
    QDirIterator it(m_source, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString relativePath = source.relativeFilePath(info.filePath());
        const Stamp stamp{info.lastModified(), info.size()};
        seen.insert(relativePath, stamp);
        // An unknown path yields the default Stamp with size -1, which no real file has, so new
        // files are copied, even empty ones.
        if (m_stamps.value(relativePath) == stamp)
            continue;
        QString reason;
        if (copyFile(relativePath, &reason)) {
            changed << relativePath;
        } else {
            seen.remove(relativePath); // tried again with the next change
            emit copyFailed(relativePath, reason);
        }
    }
    for (auto it = m_stamps.constBegin(); it != m_stamps.constEnd(); ++it) {
        if (!seen.contains(it.key())) {
            QFile::remove(m_copy.filePath(it.key()));
            changed << it.key();
        }
    }
    m_stamps = seen;
    return changed;
}

bool SignedPageCopy::copyFile(const QString &relativePath, QString *error) const
{
    QFile input(QDir(m_source).filePath(relativePath));
    if (!input.open(QIODevice::ReadOnly)) {
        *error = input.errorString();
        return false;
    }
    QByteArray body = input.readAll();
    if (const std::optional<BlockStyle> style = styleOfFile(relativePath)) {
        // A file signed before is signed again, not twice.
        const int block = pagesignature::finalBlockStart(*style, body);
        // With a block found at byte 900 of 1000, the first 900 bytes are signed; a negative
        // position signs the whole body.
        body = m_signer.signContent(*style, block >= 0 ? body.left(block) : body);
    }
    const QString target = m_copy.filePath(relativePath);
    QDir().mkpath(QFileInfo(target).absolutePath());
    // Written whole or not at all: the page server may be reading the old copy.
    QSaveFile output(target);
    if (!output.open(QIODevice::WriteOnly) || output.write(body) != body.size() || !output.commit()) {
        *error = output.errorString();
        return false;
    }
    return true;
}

// Runs again after each timed pass because a file replaced by a rename drops out of the watcher
// and new subdirectories are not in it yet.
void SignedPageCopy::watchTree()
{
    QStringList paths{m_source};
    QDirIterator it(m_source, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << it.next();
    const QStringList watched = m_watcher.files() + m_watcher.directories();
    QStringList added;
    for (const QString &path : paths) {
        if (!watched.contains(path))
            added << path;
    }
    if (!added.isEmpty())
        m_watcher.addPaths(added);
}
