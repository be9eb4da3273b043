#include "benchfigures.h"
#include "hostsetup.h"
#include "measure.h"
#include "pageserverthread.h"
#include "qtwait.h"

#include "core/pluginexports.h"
#include "dialog/kpivrawebdialog.h"
#include "growth/kwinsharedmemory.h"
#include "growth/messageblock.h"
#include "growth/sharednames.h"
#include "host/shellmainwindow.h"
#include "net/kpivranetworkaccessmgr.h"
#include "net/kpivrarequesthandler.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QWebFrame>
#include <QWebView>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace {

const QString pagePath = QStringLiteral("qxo_statics/qxo_wuzzle/index.html");
constexpr int paintTimeoutMs = 20000;
// The first round of each kind pays for the engine's and the connection's first use.
constexpr int warmupRounds = 1;

// The time of the first paint, from now on, of a QWebView that `accepts` takes, and its size.
class FirstPaint : public QObject
{
public:
    explicit FirstPaint(std::function<bool(const QWebView &)> accepts)
        : m_accepts(std::move(accepts))
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~FirstPaint() override { QCoreApplication::instance()->removeEventFilter(this); }

    std::int64_t at() const { return m_at; }
    QSize size() const { return m_size; }
    // The painted view's text, empty while it is not painted or gone.
    QString text() const { return m_view ? m_view->page()->mainFrame()->toPlainText() : QString(); }
    bool wait() const { return waitUntil([this] { return m_at != 0; }, paintTimeoutMs); }

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (m_at == 0 && event->type() == QEvent::Paint) {
            const auto *view = qobject_cast<const QWebView *>(object);
            if (view && m_accepts(*view)) {
                m_at = monotonicNs();
                m_size = view->size();
                m_view = view;
            }
        }
        return false;
    }

private:
    std::function<bool(const QWebView &)> m_accepts;
    std::int64_t m_at = 0;
    QSize m_size;
    QPointer<const QWebView> m_view;
};

// A message the sample page shows (one it has not shown before), from the set to the first
// paint of the fresh parent pop-up's page: the controller started for this round creates the
// dialog, whose page is fetched and verified, asks for the message, sizes, places and shows
// its dialog. Milliseconds, or negative with *error set.
double popupRound(ShellMainWindow &window, const QUrl &url, int round, QSize *size, std::string *error)
{
    const PluginSettings settings({{QStringLiteral("regTipsUrl"), url.toString()}, {QStringLiteral("enableVerify"), 1}});
    messageblock::take(*tovi::KWinSharedMemory::open(QLatin1String(sharednames::messageBlock)));
    AcceptHostMessage(0, 0, u"start", 0, nullptr);
    const FirstPaint paint([](const QWebView &view) { return qobject_cast<KPivraWebDialog *>(view.window()); });
    const QString title = QStringLiteral("Round %1").arg(round);
    const QString message =
        QStringLiteral("{\"id\":\"cold-%1\",\"title\":\"%2\",\"body\":\"A fresh pop-up.\",\"action\":\"none\"}")
            .arg(round)
            .arg(title);
    const std::int64_t start = monotonicNs();
    const bool painted = sendMessage(message, error) && paint.wait();
    if (painted && !paint.text().contains(title))
        *error = "the fresh pop-up did not show its message";
    AcceptHostMessage(0, 0, u"QxoHost:QueryProcessExit", 0, nullptr);
    // The pop-up outlives the controller, as its main window owns it; closed, it goes.
    if (KPivraWebDialog *dialog = parentDialogOf(window))
        dialog->close();
    if (!waitUntil([&] { return parentDialogOf(window) == nullptr; }, 5000) && error->empty())
        *error = "the pop-up stayed after it was closed";
    if (!painted && error->empty())
        *error = "the fresh pop-up's page was not painted";
    *size = paint.size();
    return error->empty() ? double(paint.at() - start) / 1e6 : -1;
}

// The peer: a new plain QWebView of the pop-up's size, shown, loading the same page from the
// same server, until its first paint once the page is laid out. The pop-up's time includes
// making its browser: with `viewInRound` the peer's does too (it runs from the view's
// construction), otherwise it runs from load() on a view made before. With `holdBack` the
// view's page loads through the plug-in's manager and request handler, which hold the page and
// its scripts back until their signatures are checked, as the pop-up's do.
enum class Made { InRound, Before };
enum class Check { None, HoldBack };
double plainViewRound(const QUrl &url, const QSize &size, Made made, Check check, std::string *error)
{
    std::int64_t start = monotonicNs();
    QWebView view;
    int passed = 0;
    int refused = 0;
    if (check == Check::HoldBack) {
        auto *manager = new KPivraNetworkAccessMgr(nullptr, nullptr, view.page());
        const auto handler = std::make_shared<KPivraRequestHandler>();
        QObject::connect(handler.get(), &KPivraRequestHandler::finished, [&](bool ok) { ++(ok ? passed : refused); });
        manager->setRequestHandler(handler);
        view.page()->setNetworkAccessManager(manager);
    }
    view.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    view.resize(size);
    bool laidOut = false;
    QObject::connect(view.page()->mainFrame(), &QWebFrame::initialLayoutCompleted, [&] { laidOut = true; });
    const FirstPaint paint([&](const QWebView &painted) { return &painted == &view && laidOut; });
    if (made == Made::Before)
        start = monotonicNs();
    view.load(url);
    view.show();
    if (!paint.wait()) {
        *error = "the plain QWebView's page was not painted";
        return -1;
    }
    if (check == Check::HoldBack && (passed == 0 || refused > 0)) {
        *error = format("the held-back view's checks: %d passed, %d refused", passed, refused);
        return -1;
    }
    return double(paint.at() - start) / 1e6;
}

} // namespace

std::vector<Row> coldPopupFigure(const BenchOptions &options)
{
    const char figure[] = "new pop-up: message->first paint";
    PageServerThread server;
    QString reason;
    if (!server.start(samplePagesDir(), &reason))
        return {failedRow(figure, "page server: " + reason.toStdString())};
    const int rounds = warmupRounds + (options.quick ? 3 : 15);
    std::vector<double> popupMs, plainMs, plainLoadMs, heldMs;
    std::string error;
    {
        ShellMainWindow window;
        if (!activateMainWindow(window))
            return {failedRow(figure, "the main window did not become active")};
        // A new URL each round, so that the page itself is fetched every time; the kinds of
        // round alternate.
        for (int round = 0; round < rounds && error.empty(); ++round) {
            QSize size;
            const double popup = popupRound(
                window, server.url(pagePath + QStringLiteral("?popup=%1").arg(round)), round, &size, &error);
            const auto plainRound = [&](const char *kind, Made made, Check check) {
                const QUrl url = server.url(pagePath + QStringLiteral("?%1=%2").arg(QLatin1String(kind)).arg(round));
                return error.empty() ? plainViewRound(url, size, made, check, &error) : -1;
            };
            const double plain = plainRound("plain", Made::InRound, Check::None);
            const double plainLoad = plainRound("load", Made::Before, Check::None);
            const double held = plainRound("held", Made::InRound, Check::HoldBack);
            if (round >= warmupRounds && error.empty()) {
                popupMs.push_back(popup);
                plainMs.push_back(plain);
                plainLoadMs.push_back(plainLoad);
                heldMs.push_back(held);
            }
        }
    }
    if (!error.empty())
        return {failedRow(figure, error)};
    if (server.failed() > 0)
        return {failedRow(figure, format("%d page requests were not answered 200", server.failed()))};

    const Summary popup = summarize(popupMs);
    const Summary plain = summarize(plainMs);
    const Summary plainLoad = summarize(plainLoadMs);
    const Summary held = summarize(heldMs);
    std::printf("a new pop-up, message -> first paint of a fresh parent pop-up's page (controller\n"
                "started for the round, page %s fetched from 127.0.0.1 and\n"
                "verified, shown by the page) vs a new plain QWebView of its size loading the same page,\n"
                "to its first paint once laid out: from the view's construction (the pop-up makes its\n"
                "browser too), and from load() on a view made before; %zu rounds each, alternating.\n"
                "The pop-up's time also holds what the page does to show: its script asks for the\n"
                "messages, is handed this one, sizes, places and shows its dialog through the bridge.\n",
                qPrintable(pagePath), popup.count);
    std::printf("  new pop-up:                 median %7.2f ms  p99 %7.2f ms  min %7.2f ms\n", popup.median,
                popup.p99, popup.min);
    std::printf("  plain QWebView, made+load:  median %7.2f ms  p99 %7.2f ms  min %7.2f ms\n", plain.median,
                plain.p99, plain.min);
    std::printf("  plain QWebView, load only:  median %7.2f ms  p99 %7.2f ms  min %7.2f ms\n",
                plainLoad.median, plainLoad.p99, plainLoad.min);
    std::printf("  plain QWebView, made+load, held back until checked:\n"
                "                              median %7.2f ms  p99 %7.2f ms  min %7.2f ms\n",
                held.median, held.p99, held.min);
    std::printf("  the check's own share (held back against not): %+.2f ms at the median\n\n",
                held.median - plain.median);
    return {
        measuredRow(figure, popup.median, plain.median, "ms", "plain QWebView made+load", 2, 2)
            .atMostRatio(1.15)
            .fair("both make a view of the same size and load the same page from the same server to its first "
                  "paint; only the pop-up also starts its controller, takes the message, checks the page's "
                  "signature and lets the page show itself through the bridge"),
        measuredRow("new pop-up vs held plain view", popup.median, held.median, "ms",
                    "plain QWebView made+load, held back", 2, 2)
            .fair("both make a view, load the same page through the plug-in's manager and hold the page and "
                  "its scripts back until their signatures are checked; only the pop-up also starts its "
                  "controller, takes the message and lets the page show itself through the bridge"),
        measuredRow("new pop-up vs load only", popup.median, plainLoad.median, "ms", "plain QWebView load", 2, 2)
            .fair("as above, with the plain view made before its time starts"),
    };
}
