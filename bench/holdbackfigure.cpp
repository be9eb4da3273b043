#include "benchfigures.h"
#include "measure.h"
#include "pageserverthread.h"
#include "qtwait.h"
#include "signedpages.h"

#include "base/logstream.h"
#include "net/kpivranetworkaccessmgr.h"
#include "net/kpivrarequesthandler.h"

#include <QDir>
#include <QTemporaryDir>
#include <QWebFrame>
#include <QWebPage>

#include <cstdio>
#include <memory>
#include <string>

namespace {

constexpr int pageBytes = 200 * 1024;
constexpr int loadTimeoutMs = 30000;
// The first loads of each page pay for the engine's and the connection's first use.
constexpr int warmupLoads = 3;

const QString pageName = QStringLiteral("held.html");

// A page whose network access is the plug-in's manager: holding its replies back until they
// have been verified, or (without a request handler) passing them on unchecked.
class ManagedPage
{
public:
    explicit ManagedPage(bool holdBack)
        : m_manager(new KPivraNetworkAccessMgr(nullptr, nullptr, &m_page))
    {
        if (holdBack) {
            m_handler = std::make_shared<KPivraRequestHandler>();
            QObject::connect(m_handler.get(), &KPivraRequestHandler::finished,
                             [this](bool ok) { ++(ok ? m_passed : m_refused); });
            m_manager->setRequestHandler(m_handler);
        }
        m_page.setNetworkAccessManager(m_manager);
    }

    // Milliseconds from load() to loadFinished(true); negative when it failed or timed out.
    double timeLoad(const QUrl &url)
    {
        bool ok = false;
        std::int64_t finishedAt = 0;
        const auto connection = QObject::connect(&m_page, &QWebPage::loadFinished, [&](bool result) {
            finishedAt = monotonicNs();
            ok = result;
        });
        const std::int64_t start = monotonicNs();
        m_page.mainFrame()->load(url);
        const bool finished = waitForSignal(&m_page, &QWebPage::loadFinished, loadTimeoutMs);
        QObject::disconnect(connection);
        return finished && ok ? double(finishedAt - start) / 1e6 : -1;
    }

    // The page as shown: its text holds the last paragraph only when all of it arrived.
    QString text() const { return m_page.mainFrame()->toPlainText(); }
    int passed() const { return m_passed; }
    int refused() const { return m_refused; }

private:
    QWebPage m_page;
    KPivraNetworkAccessMgr *m_manager;
    std::shared_ptr<KPivraRequestHandler> m_handler;
    int m_passed = 0;
    int m_refused = 0;
};

} // namespace

std::vector<Row> holdbackFigure(const BenchOptions &options)
{
    const char figure[] = "page hold-back";
    const QTemporaryDir root;
    if (!root.isValid())
        return {failedRow(figure, "cannot create a temporary directory")};
    const QString pagePath = root.filePath(pageName);
    const QByteArray content = makePage(pageBytes);
    std::string error;
    if (!writeFile(pagePath, content) || !signPages({pagePath}, &error))
        return {failedRow(figure, "cannot make the signed page " + error)};
    // The last paragraph's text, which the page shows only when it was delivered whole.
    const QByteArray lastText = content.mid(content.lastIndexOf("\">") + 2);
    const QString lastParagraph = QString::fromUtf8(lastText.left(lastText.indexOf('<')));
    const int pageSize = int(readFile(pagePath).size());

    PageServerThread server;
    QString reason;
    if (!server.start(root.path(), &reason))
        return {failedRow(figure, "page server: " + reason.toStdString())};
    LogStream::setLogEnabled(false);

    ManagedPage held(true);
    ManagedPage unchecked(false);
    const int loads = warmupLoads + (options.quick ? 10 : 50);
    std::vector<double> heldMs, uncheckedMs;
    for (int load = 0; load < loads; ++load) {
        // A new URL each time: no cache may answer. The order alternates, so that neither way
        // always runs right after the other.
        const QUrl url = server.url(pageName + QStringLiteral("?load=%1").arg(load));
        ManagedPage *order[] = {&held, &unchecked};
        if (load % 2)
            std::swap(order[0], order[1]);
        for (ManagedPage *page : order) {
            const double ms = page->timeLoad(url);
            if (ms < 0)
                return {failedRow(figure, format("load %d %s failed", load,
                                                 page == &held ? "with hold-back" : "unchecked"))};
            if (load >= warmupLoads)
                (page == &held ? heldMs : uncheckedMs).push_back(ms);
        }
    }
    if (held.passed() != loads || held.refused() != 0)
        return {failedRow(figure, format("%d of %d loads passed verification, %d refused", held.passed(),
                                         loads, held.refused()))};
    if (!held.text().contains(lastParagraph) || !unchecked.text().contains(lastParagraph))
        return {failedRow(figure, "a page was not shown whole")};

    const Summary heldSummary = summarize(heldMs);
    const Summary uncheckedSummary = summarize(uncheckedMs);
    std::printf("page load with hold-back until verified (QWebPage with KPivraNetworkAccessMgr and a\n"
                "request handler) against the same manager without one (unchecked), a signed page of\n"
                "%d bytes from the page server on 127.0.0.1, no cache; load() -> loadFinished(true),\n"
                "%zu loads each way, alternating\n",
                pageSize, heldSummary.count);
    std::printf("  with hold-back: median %7.2f ms  p99 %7.2f ms  min %7.2f ms\n", heldSummary.median,
                heldSummary.p99, heldSummary.min);
    std::printf("  unchecked:      median %7.2f ms  p99 %7.2f ms  min %7.2f ms\n", uncheckedSummary.median,
                uncheckedSummary.p99, uncheckedSummary.min);
    std::printf("  added by hold-back: %+.2f ms at the median\n\n",
                heldSummary.median - uncheckedSummary.median);
    return {measuredRow("page load with hold-back", heldSummary.median, uncheckedSummary.median, "ms",
                        "unchecked", 2, 2)
                .noWorseThanBefore()
                .fair("the same page, server and manager, loads alternating; only one holds the page back until "
                      "its signature is checked")};
}
