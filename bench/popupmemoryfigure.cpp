#include "benchfigures.h"
#include "childprocess.h"
#include "hostsetup.h"
#include "measure.h"
#include "pageserverthread.h"
#include "procfs.h"
#include "qtwait.h"

#include "core/kpivra.h"
#include "core/pluginexports.h"
#include "dialog/kpivrawebdialog.h"
#include "host/hostdirs.h"
#include "host/hostlog.h"
#include "host/shellapplication.h"
#include "host/shellbrowserwidget.h"
#include "host/shellmainwindow.h"

#include <QDir>
#include <QWebView>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// As in the plug-in memory figure: the window exposed and painted, the controller's start-up
// work done.
constexpr int startSettleMs = 500;
// After the page's load: its scripts run, the window painted, the engine's deferred work done.
constexpr int loadSettleMs = 1000;
constexpr int loadTimeoutMs = 30000;

const QString pagePath = QStringLiteral("qxo_statics/qxo_wuzzle/index.html");

struct Footprint
{
    long hostKiB = 0;
    long withPageKiB = 0;
    long width = 0; // of the window that shows the page
    long height = 0;
};

// One host process: "popup" has the controller create its parent pop-up, whose browser loads
// the page; the peer "webview" shows a plain QWebView of the pop-up's size loading the same
// page in the same host, controller running, so that the difference is the pop-up's own.
bool measureOnce(const char *mode, const QString &url, const QSize &size, Footprint *footprint,
                 std::string *error)
{
    std::vector<long> numbers;
    if (!runBenchChild({popupMemoryCommand, mode, url.toStdString(), std::to_string(size.width()),
                        std::to_string(size.height())},
                       4, &numbers, error))
        return false;
    *footprint = {numbers[0], numbers[1], numbers[2], numbers[3]};
    return true;
}

// Waits for the main frame's load; false (with a note on standard error) when it failed.
template<typename Browser>
bool waitForLoad(const Browser *browser, const QString &url)
{
    bool loaded = false;
    QObject::connect(browser, &Browser::loadFinished, [&](bool ok) { loaded = ok; });
    if (waitForSignal(browser, &Browser::loadFinished, loadTimeoutMs) && loaded)
        return true;
    std::fprintf(stderr, "the page did not load: %s\n", qPrintable(url));
    return false;
}

} // namespace

std::vector<Row> popupMemoryFigure(const BenchOptions &options)
{
    const char figure[] = "pop-up RSS added to host";
    PageServerThread server;
    QString reason;
    if (!server.start(samplePagesDir(), &reason))
        return {failedRow(figure, "page server: " + reason.toStdString())};
    const QString url = server.url(pagePath).toString();
    // Shown at once, as a pop-up is once it has something to show; the page is not verified.
    const PluginSettings settings({{QStringLiteral("regTipsUrl"), url},
                                   {QStringLiteral("enableVerify"), 0},
                                   {QStringLiteral("needShowDialog"), true}});

    const int runs = options.quick ? 1 : 5;
    std::vector<double> host, popup, webview;
    QSize size;
    for (int run = 0; run < runs; ++run) {
        Footprint withPopup, withView;
        std::string error;
        if (!measureOnce("popup", url, QSize(), &withPopup, &error))
            return {failedRow(figure, error)};
        size = QSize(int(withPopup.width), int(withPopup.height));
        if (!measureOnce("webview", url, size, &withView, &error))
            return {failedRow(figure, "peer: " + error)};
        host.push_back(double(withPopup.hostKiB));
        popup.push_back(double(withPopup.withPageKiB - withPopup.hostKiB));
        webview.push_back(double(withView.withPageKiB - withView.hostKiB));
    }
    if (server.failed() > 0)
        return {failedRow(figure, format("%d page requests were not answered 200", server.failed()))};
    const Summary hostKiB = summarize(host);
    const Summary popupKiB = summarize(popup);
    const Summary webviewKiB = summarize(webview);

    std::printf("parent pop-up memory in a reference host (controller running; page\n"
                "%s from the page server on 127.0.0.1, %.1f requests per\n"
                "host; RSS from smaps_rollup %.1f s after loadFinished; median of %d host processes each)\n",
                qPrintable(pagePath), double(server.served()) / (2 * runs), loadSettleMs / 1000.0, runs);
    std::printf("  host with controller:                  %8.0f KiB\n", hostKiB.median);
    std::printf("  added by the parent pop-up, shown:     %+8.0f KiB  (min %+.0f, max %+.0f)\n",
                popupKiB.median, popupKiB.min, *std::max_element(popup.begin(), popup.end()));
    std::printf("  peer: added by a plain QWebView %dx%d: %+8.0f KiB  (min %+.0f, max %+.0f)\n",
                size.width(), size.height(), webviewKiB.median, webviewKiB.min,
                *std::max_element(webview.begin(), webview.end()));
    std::printf("  the pop-up beyond the plain view:      %+8.0f KiB at the median\n\n",
                popupKiB.median - webviewKiB.median);
    const double share = 100 * popupKiB.median / hostKiB.median;
    return {
        scoredRow(figure, format("%+.0f KiB", popupKiB.median), format("%.0f KiB (host + controller)", hostKiB.median),
                  format("%.1f%%", share), popupKiB.median, share)
            .noWorseThanBefore(),
        measuredRow("pop-up RSS vs plain QWebView", popupKiB.median, webviewKiB.median, "KiB", "QWebView", 0, 2)
            .noWorseThanBefore(),
    };
}

int popupMemoryMain(int argc, char **argv)
{
    const bool popupMode = argc == 6 && std::strcmp(argv[2], "popup") == 0;
    if (argc != 6 || (!popupMode && std::strcmp(argv[2], "webview") != 0)) {
        std::fprintf(stderr, "usage: %s %s popup|webview PAGE_URL WIDTH HEIGHT\n", argv[0],
                     popupMemoryCommand);
        return 2;
    }
    const QString url = QString::fromLocal8Bit(argv[3]);
    ShellApplication app(argc, argv);
    HostLog::setLogFile(QDir(HostDirs::appData(true)).filePath(QStringLiteral("popup-memory-host.log")));
    ShellMainWindow window;
    window.show();
    AcceptHostMessage(0, 0, u"start", 0, nullptr);
    settle(startSettleMs);
    const long hostKiB = residentKiB();

    QSize size;
    std::unique_ptr<QWebView> view;
    if (popupMode) {
        // The first call creates the parent pop-up and its browser, which loads the page once
        // the event loop runs again.
        KPivra::instance()->getParentWebDialog();
        const KPivraWebDialog *dialog = parentDialogOf(window);
        const auto *browser = dialog ? dialog->findChild<ShellBrowserWidget *>() : nullptr;
        if (!browser || dialog->url() != url) {
            std::fprintf(stderr, "no parent pop-up for %s\n", argv[3]);
            return 1;
        }
        if (!waitForLoad(browser, url))
            return 1;
        size = dialog->size();
    } else {
        view = std::make_unique<QWebView>();
        view->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        view->resize(std::atoi(argv[4]), std::atoi(argv[5]));
        view->show();
        view->load(QUrl(url));
        if (!waitForLoad(view.get(), url))
            return 1;
        size = view->size();
    }
    settle(loadSettleMs);
    const long withPageKiB = residentKiB();
    view.reset();
    AcceptHostMessage(0, 0, u"QxoHost:QueryProcessExit", 0, nullptr);

    std::printf("%ld %ld %d %d\n", hostKiB, withPageKiB, size.width(), size.height());
    return hostKiB > 0 && withPageKiB > 0 ? 0 : 1;
}
