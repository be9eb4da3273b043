#include "pagepreview.h"

#include "host/hostcfxcenter.h"
#include "host/hostlog.h"
#include "shelloptions.h"
#include "signedpagecopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

// The configuration-centre project whose first module names the parent pop-up's page.
constexpr qint64 parentPageProject = 1988;
constexpr qint64 previewModule = 1;

// Goes to standard error besides the log, so that an author working in a terminal sees it.
void warnLoudly(const QString &text)
{
    HostLog::writeInfo(QStringLiteral("host"), text);
    std::fprintf(stderr, "kpivra-shell: WARNING: %s\n", text.toLocal8Bit().constData());
}

// `path` below `dir` (both absolute), or empty.
QString pathBelow(const QString &dir, const QString &path)
{
    const QString relative = QDir(dir).relativeFilePath(path);
    return relative.startsWith(QLatin1String("..")) || QDir::isAbsolutePath(relative) ? QString() : relative;
}

// Fills *signer only as a usable result when true is returned: on a key mismatch it already holds
// the rejected signer.
bool loadDevelopmentSigner(std::optional<PageSigner> *signer, QString *error)
{
    QFile file(QStringLiteral(KPIVRA_DEV_SIGNING_KEY));
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("--watch: the development key ") + file.fileName() + QLatin1String(": ")
            + file.errorString();
        return false;
    }
    *signer = PageSigner::fromPem(file.readAll(), error);
    if (!*signer)
        return false;
    // Signing with a key that the plug-in does not trust would make every page fail.
    if ((*signer)->publicKeyHex().compare(QByteArray(KPIVRA_PAGE_PUBLIC_KEY), Qt::CaseInsensitive) != 0) {
        *error = QStringLiteral("--watch signs with the development key only, and this build's plug-in "
                                "verifies pages against another key (KPIVRA_PAGE_PUBLIC_KEY)");
        return false;
    }
    return true;
}

} // namespace

PagePreview::PagePreview(const QString &page, const QString &watchDir, const QStringList &shellOutputs,
                         QObject *parent)
    : QObject(parent)
    , m_page(page)
    , m_watchDir(watchDir)
    , m_shellOutputs(shellOutputs)
{
}

PagePreview::~PagePreview() = default;

// Depends on the page text alone, so it can be asked before prepare().
bool PagePreview::needsPageServer() const
{
    return !ShellOptions::isHttpUrl(m_page);
}

QString PagePreview::url() const
{
    return m_url;
}

bool PagePreview::prepare(QString *pagesDir, QString *error)
{
    if (ShellOptions::isHttpUrl(m_page)) {
        m_url = QUrl(m_page).toString(QUrl::FullyEncoded);
        return true;
    }
    QFileInfo page(m_page);
    if (!m_watchDir.isEmpty() && page.isRelative() && !page.exists())
        page.setFile(QDir(m_watchDir).filePath(m_page));
    if (!page.isFile()) {
        *error = QStringLiteral("--preview: no such page file: ") + m_page;
        return false;
    }
    const QString pagePath = page.canonicalFilePath();

    if (!m_watchDir.isEmpty()) {
        const QString watched = QFileInfo(m_watchDir).canonicalFilePath();
        m_relativePath = watched.isEmpty() ? QString() : pathBelow(watched, pagePath);
        if (m_relativePath.isEmpty()) {
            *error = QStringLiteral("--preview: the page is not below the --watch directory: ") + m_page;
            return false;
        }
        std::optional<PageSigner> signer;
        if (!loadDevelopmentSigner(&signer, error))
            return false;
        m_copy = std::make_unique<SignedPageCopy>(watched, *signer, m_shellOutputs);
        // Connected before the first signing, whose failures matter as much as later ones.
        connect(m_copy.get(), &SignedPageCopy::copyFailed, this, [](const QString &path, const QString &reason) {
            warnLoudly(QStringLiteral("--watch: %1 not signed again: %2").arg(path, reason));
        });
        if (!m_copy->start(error)) {
            *error = QStringLiteral("--watch: ") + *error;
            return false;
        }
        connect(m_copy.get(), &SignedPageCopy::filesChanged, this, &PagePreview::pagesChanged);
        warnLoudly(QStringLiteral("--watch: signing the files below %1 with the DEVELOPMENT key into %2; "
                                  "pages signed so verify only in builds that trust that key: never publish them")
                       .arg(watched, m_copy->copyDir()));
        *pagesDir = m_copy->copyDir();
        return true;
    }

    const QString served = QFileInfo(*pagesDir).canonicalFilePath();
    m_relativePath = served.isEmpty() ? QString() : pathBelow(served, pagePath);
    if (m_relativePath.isEmpty()) {
        *pagesDir = page.canonicalPath();
        m_relativePath = page.fileName();
    }
    return true;
}

void PagePreview::keepPublished()
{
    HostCfxCenter *center = HostCfxCenter::getInstance();
    // Only a missing project is filled in; one that the configuration centre already holds stays
    // as it is. Before the URL is known the call does nothing, so it can be made at any time.
    if (m_url.isEmpty() || !center || center->getData(parentPageProject))
        return;
    auto module = QSharedPointer<CfxNode>::create(false, previewModule);
    module->setData({{QStringLiteral("url"), CfxValue::fromJson(m_url)}});
    auto project = QSharedPointer<CfxNode>::create(true, parentPageProject);
    project->addChild(module);
    center->setProject(parentPageProject, project);
}

bool PagePreview::publish(const QUrl &serverBase, QString *error)
{
    if (!m_relativePath.isEmpty()) {
        if (serverBase.isEmpty()) {
            *error = QStringLiteral("--preview: the page server did not start, see the log");
            return false;
        }
        // setPath() replaces any path in serverBase and takes the text as decoded, so a file named
        // a b.html ends the URL as /a%20b.html.
        QUrl url = serverBase;
        url.setPath(QLatin1Char('/') + m_relativePath);
        m_url = url.toString(QUrl::FullyEncoded);
    }
    keepPublished();
    HostLog::writeInfo(QStringLiteral("host"), QStringLiteral("preview: ") + m_url);
    return true;
}
