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
#include "host/jsbridgeobject.h"
#include "host/shellapplication.h"
#include "host/shellbrowsercreator.h"
#include "host/shellbrowserfactory.h"
#include "host/shellbrowserwidget.h"
#include "host/shellmainwindow.h"
#include "host/webviewcontainer.h"
#include "jsapi/kpivrajsapi.h"

#include <QDir>
#include <QPointer>
#include <QUuid>
#include <QWebFrame>
#include <QWebPage>
#include <QWebSettings>
#include <QWebView>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include <malloc.h>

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
            .noWorseThanBefore()
            .fair("the same host with its controller, before and after the pop-up"),
        measuredRow("pop-up RSS vs plain QWebView", popupKiB.median, webviewKiB.median, "KiB", "QWebView", 0, 2)
            .noWorseThanBefore()
            .fair("both show the same page at the same size; only the pop-up also has its bridge, manager and "
                  "dialog"),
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
        // The parent pop-up's browser loads the page once the event loop runs again.
        const KPivraWebDialog *dialog = KPivra::instance()->dialogRegistry().ensureParentDialog(&window);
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

// Opening and ending pop-ups over and over: memory that each way of ending a pop-up leaves
// behind, against the same cycles of a plain QWebView created and deleted by its owner.

namespace {

constexpr int cycleLoadTimeoutMs = 30000;
constexpr int cycleEndTimeoutMs = 10000;
// After the cycles: deferred deletions done, the engine's timers (its garbage collection) run.
constexpr int cycleSettleMs = 3000;

struct Way
{
    const char *name;  // the child process's argument
    const char *label; // the row's
};

const Way cycleWays[] = {
    {"own", "closed by its own page"},
    {"parent", "closed by another page by id"},
    {"heartbeat", "closed by the heartbeat"},
    {"host", "ended by the host's next message"},
};
// The floors: a view that the bench deletes itself, at once, once its page has loaded, and the
// same view deleted from the event loop's next round. The plain view goes whole either way. The
// host browser's page, answered by its bridge until the end, stays partly in memory when it is
// deleted from the next round: Qt WebKit finishes on its own timers what the page's last answers
// started (the reason why a pop-up waits a moment after it is closed).
struct Floor
{
    const char *name;  // the child process's argument
    const char *label; // the rows'
    bool bridged;      // the host's browser with a bare bridge, else a plain QWebView
    bool deletedLater;
};

const Floor floors[] = {
    {"webview", "plain QWebView, deleted at once", false, false},
    {"webview-later", "plain QWebView, deleted from the event loop", false, true},
    {"browser", "host browser with a bare bridge, deleted at once", true, false},
    {"browser-later", "host browser with a bare bridge, deleted from the event loop", true, true},
};

const Floor *floorNamed(const char *name)
{
    const auto found = std::find_if(std::begin(floors), std::end(floors),
                                    [&](const Floor &floor) { return std::strcmp(floor.name, name) == 0; });
    return found == std::end(floors) ? nullptr : found;
}

// Deletes a floor's window once its page has loaded, at once or from the event loop.
bool endFloorWindow(std::unique_ptr<QWidget> window, bool deletedLater, std::string *error)
{
    if (!deletedLater)
        return true;
    const QPointer<QWidget> later = window.release();
    later->deleteLater();
    if (!waitUntil([&] { return later.isNull(); }, cycleEndTimeoutMs)) {
        *error = "the floor's window was not deleted";
        return false;
    }
    return true;
}

struct CycleMemory
{
    long residentKiB = 0;
    long heapKiB = 0;
};

// Resident set and heap in use, once the web engine has emptied its caches and collected its
// garbage and the allocator has handed its free memory back, so that both count what is still
// held.
CycleMemory cycleMemory()
{
    QWebSettings::clearMemoryCaches();
    malloc_trim(0);
    const struct mallinfo2 info = mallinfo2();
    return {residentKiB(), long((info.uordblks + info.hblkhd) / 1024)};
}

// Loaded, and for a pop-up's page with the bridge's client in place.
bool pageLoaded(const QWebView *view, bool withBridge = true)
{
    const QString loaded = QStringLiteral("document.readyState === 'complete'");
    return view
           && view->page()->mainFrame()->evaluateJavaScript(withBridge ? loaded + QStringLiteral(" && typeof kpivra === 'object'") : loaded).toBool();
}

bool runPage(const QWebView *view, const QString &script)
{
    if (!view)
        return false;
    view->page()->mainFrame()->evaluateJavaScript(script);
    return true;
}

// One pop-up created through the registry, loaded, and ended in the named way.
bool popupCycle(const char *way, const QString &url, const KPivraWebDialog *other, std::string *error)
{
    KPivra *controller = KPivra::instance();
    const QString id = controller->dialogRegistry().createWebDialog({{QStringLiteral("url"), url},
                                                    {QStringLiteral("isShow"), true},
                                                    {QStringLiteral("isModal"), false},
                                                    {QStringLiteral("useOffScreenRendering"), false}});
    const QPointer<KPivraWebDialog> dialog = controller->dialogRegistry().getWebDialog(id);
    if (!dialog || !waitUntil([&] { return dialog && pageLoaded(webKitViewOf(dialog)); }, cycleLoadTimeoutMs)) {
        *error = "the pop-up's page did not load";
        return false;
    }
    bool started = true;
    if (std::strcmp(way, "own") == 0) {
        started = runPage(webKitViewOf(dialog), QStringLiteral("kpivra.call('closeDialog');"));
    } else if (std::strcmp(way, "parent") == 0) {
        started = runPage(webKitViewOf(other), QStringLiteral("kpivra.call('closeDialog', {id: '%1'});").arg(id));
    } else if (std::strcmp(way, "heartbeat") == 0) {
        // The monitor's timeouts, called at once rather than waited for: two missed periods.
        auto *api = qobject_cast<KPivraJsApi *>(dialog->browserWidget()->jsApi());
        started = api != nullptr;
        if (api) {
            api->onHeartBeatTimeout();
            api->onHeartBeatTimeout();
        }
    } else {
        AcceptHostMessage(0, 0, u"cycle", 0, nullptr);
    }
    if (!started || !waitUntil([&] { return dialog.isNull(); }, cycleEndTimeoutMs)) {
        *error = std::string("the pop-up did not end: ") + way;
        return false;
    }
    return true;
}

bool plainViewCycle(const QString &url, const QSize &size, bool deletedLater, std::string *error)
{
    auto view = std::make_unique<QWebView>();
    view->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    view->resize(size);
    view->show();
    view->load(QUrl(url));
    if (!waitUntil([&] { return pageLoaded(view.get(), false); }, cycleLoadTimeoutMs)) {
        *error = "the plain view's page did not load";
        return false;
    }
    return endFloorWindow(std::move(view), deletedLater, error);
}

// The host's own browser in a frameless window of the pop-up's size, its page served by a bare
// bridge: the same engine, client script and page scripts as a pop-up's, without the plug-in's
// dialog, bridge methods and network access.
bool bridgedViewCycle(const QString &url, const QSize &size, bool deletedLater, std::string *error)
{
    auto window = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint);
    window->resize(size);
    window->show();
    ShellBrowserCreator creator;
    QPointer<ShellBrowserWidget> browser;
    QObject::connect(&creator, &ShellBrowserCreator::createSucceeded, [&](ShellBrowserWidget *created) {
        browser = created;
        QObject::connect(created, &ShellBrowserWidget::creatingApi, [](WebViewContainer *container, QObject **api) {
            *api = new JsBridgeObject(container, container);
        });
        created->resize(size);
        created->show();
        created->setStartupUrl(url);
    });
    createShellBrowserWidget(window.get(), &creator, ShellBrowserType::Custom, QUuid::createUuid().toString(),
                             QStringLiteral("bench"), 0);
    const auto view = [&] {
        return browser ? qobject_cast<QWebView *>(browser->webViewContainer()->webView()) : nullptr;
    };
    if (!waitUntil([&] { return pageLoaded(view()); }, cycleLoadTimeoutMs)) {
        *error = "the host browser's page did not load";
        return false;
    }
    return endFloorWindow(std::move(window), deletedLater, error);
}

struct CycleGrowth
{
    double residentKiB = 0;
    double heapKiB = 0;
};

bool measureCycles(const char *way, const QString &url, int warmup, int cycles, CycleGrowth *growth,
                   std::string *error)
{
    std::vector<long> numbers;
    if (!runBenchChild({dialogCyclesCommand, way, url.toStdString(), std::to_string(warmup), std::to_string(cycles)},
                       4, &numbers, error))
        return false;
    growth->residentKiB = double(numbers[2] - numbers[0]);
    growth->heapKiB = double(numbers[3] - numbers[1]);
    return true;
}

} // namespace

// An environment variable for the child processes started while it lives; the earlier value
// comes back after.
class ChildEnvironment
{
public:
    ChildEnvironment(const char *name, const QByteArray &value)
        : m_name(name)
        , m_wasSet(qEnvironmentVariableIsSet(name))
        , m_earlier(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ChildEnvironment()
    {
        if (m_wasSet)
            qputenv(m_name, m_earlier);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    const bool m_wasSet;
    const QByteArray m_earlier;
};

#ifdef KPIVRA_BENCH_LEAK_SUPPRESSIONS
// The sanitizer build: LeakSanitizer checks each cycling process as it ends, with the
// suppressions of the tests (Qt's and the engine's own allocations kept to the end), and a
// leak fails the process and so the row. The sanitizer's allocator holds freed memory back and
// reports no heap in use: the memory figures say nothing there, and have no goal.
constexpr bool leakCheckBuild = true;
const QByteArray leakCheckOptions = QByteArrayLiteral("suppressions=" KPIVRA_BENCH_LEAK_SUPPRESSIONS
                                                      ":print_suppressions=0");
const char leakCheckNote[] = "each process checked by LeakSanitizer as it ends; under the sanitizer the memory\n"
                             "figures are not comparable and have no goal";
#else
constexpr bool leakCheckBuild = false;
const QByteArray leakCheckOptions;
const char leakCheckNote[] = "no leak check: a build with KPIVRA_SANITIZE=ON checks each process with LeakSanitizer";
#endif

std::vector<Row> dialogCyclesFigure(const BenchOptions &options)
{
    const char figure[] = "pop-up open/close cycles";
    PageServerThread server;
    QString reason;
    if (!server.start(samplePagesDir(), &reason))
        return {failedRow(figure, "page server: " + reason.toStdString())};
    const QString url = server.url(pagePath).toString();
    // As in the figure above, the page is not verified.
    const PluginSettings settings({{QStringLiteral("enableVerify"), 0}});
    // Qt WebKit's allocator (bmalloc) is switched off by this variable, so that the heap in use
    // counts the engine's allocations too (and LeakSanitizer sees them), and what a page leaves
    // behind shows as heap rather than in the allocator's 2 MiB mappings only.
    const ChildEnvironment systemMalloc("Malloc", "1");
    const std::unique_ptr<ChildEnvironment> leakCheck =
        leakCheckBuild ? std::make_unique<ChildEnvironment>("LSAN_OPTIONS", leakCheckOptions) : nullptr;

    const int warmup = options.quick ? 3 : 10;
    const int cycles = options.quick ? 20 : 100;
    const double per100 = 100.0 / cycles;
    std::string error;
    CycleGrowth floorGrowth[std::size(floors)];
    for (std::size_t i = 0; i < std::size(floors); ++i) {
        if (!measureCycles(floors[i].name, url, warmup, cycles, &floorGrowth[i], &error))
            return {failedRow(figure, std::string(floors[i].label) + ": " + error)};
    }
    const auto growthOf = [&](const char *name) {
        return floorGrowth[floorNamed(name) - std::begin(floors)];
    };

    std::printf("memory left behind by %d views or pop-ups opened and ended one after the other, after %d\n"
                "warm-up cycles, per 100 cycles (resident set and heap in use after the engine's caches were\n"
                "cleared and its garbage collected, and malloc_trim, %.0f s after the last cycle; the engine on\n"
                "the C library's malloc, Malloc=1; one host process per way; the sample page from 127.0.0.1;\n"
                "%s)\n",
                cycles, warmup, cycleSettleMs / 1000.0, leakCheckNote);
    for (std::size_t i = 0; i < std::size(floors); ++i) {
        std::printf("  floor: %-62s RSS %+8.0f KiB, heap %+8.0f KiB\n", (std::string(floors[i].label) + ':').c_str(),
                    floorGrowth[i].residentKiB * per100, floorGrowth[i].heapKiB * per100);
    }
    const auto growthText = [&](const CycleGrowth &growth) {
        return format("%+.0f KiB heap, %+.0f KiB RSS", growth.heapKiB * per100, growth.residentKiB * per100);
    };
    const auto beyond = [&](const CycleGrowth &growth, const CycleGrowth &floor) {
        return format("%+.0f KiB heap beyond", (growth.heapKiB - floor.heapKiB) * per100);
    };
    const auto versus = [&](const char *name) {
        return growthText(growthOf(name)) + " (" + floorNamed(name)->label + ")";
    };
    std::vector<Row> rows{
        Row("100 plain QWebViews deleted from the event loop", growthText(growthOf("webview-later")), versus("webview"),
            beyond(growthOf("webview-later"), growthOf("webview")))
            .fair("the same views, deleted from the event loop rather than at once"),
        Row("100 host browsers with a bare bridge", growthText(growthOf("browser")), versus("webview"),
            beyond(growthOf("browser"), growthOf("webview")))
            .fair("the same page; only the host's browser also has a bridge object"),
        Row("100 host browsers deleted from the event loop", growthText(growthOf("browser-later")), versus("webview-later"),
            beyond(growthOf("browser-later"), growthOf("webview-later")))
            .fair("as above, both deleted from the event loop"),
    };
    // A pop-up is deleted from the event loop: its floor is the plain view deleted so. Heap left
    // behind is the score; within 1 MiB per 100 cycles of the floor's counts as no more than it,
    // runs differing by some hundreds of KiB.
    const char popupFloor[] = "webview-later";
    constexpr double heapToleranceKiB = 1024;
    for (const Way &way : cycleWays) {
        CycleGrowth growth;
        if (!measureCycles(way.name, url, warmup, cycles, &growth, &error)) {
            rows.push_back(failedRow(std::string("pop-up ") + way.label, error));
            continue;
        }
        std::printf("  pop-up %-34s RSS %+8.0f KiB, heap %+8.0f KiB  (floor: %s)\n",
                    (std::string(way.label) + ':').c_str(), growth.residentKiB * per100, growth.heapKiB * per100,
                    floorNamed(popupFloor)->label);
        const double heapBeyondKiB = (growth.heapKiB - growthOf(popupFloor).heapKiB) * per100;
        Row row = scoredRow(std::string("100 pop-ups ") + way.label, growthText(growth), versus(popupFloor),
                            beyond(growth, growthOf(popupFloor)), growth.heapKiB * per100, heapBeyondKiB);
        row.fair("the same page opened and ended as often in one host process each; only the pop-up also makes "
                 "its bridge, manager and dialog");
        rows.push_back(leakCheckBuild ? row : row.atMost(heapToleranceKiB, "<= +1 MiB heap beyond"));
    }
    std::printf("\n");
    if (server.failed() > 0)
        return {failedRow(figure, format("%d page requests were not answered 200", server.failed()))};
    return rows;
}

int dialogCyclesMain(int argc, char **argv)
{
    const Floor *floor = argc == 6 ? floorNamed(argv[2]) : nullptr;
    const bool known = argc == 6
                       && (floor || std::any_of(std::begin(cycleWays), std::end(cycleWays),
                                                [&](const Way &way) { return std::strcmp(argv[2], way.name) == 0; }));
    if (!known) {
        std::fprintf(stderr,
                     "usage: %s %s own|parent|heartbeat|host|webview|webview-later|browser|browser-later PAGE_URL "
                     "WARMUP CYCLES\n",
                     argv[0], dialogCyclesCommand);
        return 2;
    }
    const char *way = argv[2];
    const QString url = QString::fromLocal8Bit(argv[3]);
    const int warmup = std::atoi(argv[4]);
    const int cycles = std::atoi(argv[5]);
    ShellApplication app(argc, argv);
    HostLog::setLogFile(QDir(HostDirs::appData(true)).filePath(QStringLiteral("dialog-cycles-host.log")));
    ShellMainWindow window;
    window.show();
    AcceptHostMessage(0, 0, u"start", 0, nullptr);
    settle(startSettleMs);

    // The page that closes the others by id stays open throughout.
    QPointer<KPivraWebDialog> other;
    if (std::strcmp(way, "parent") == 0) {
        other = KPivra::instance()->dialogRegistry().getWebDialog(KPivra::instance()->dialogRegistry().createWebDialog(
            {{QStringLiteral("url"), url}, {QStringLiteral("isModal"), false}, {QStringLiteral("useOffScreenRendering"), false}}));
        if (!other || !waitUntil([&] { return other && pageLoaded(webKitViewOf(other)); }, cycleLoadTimeoutMs)) {
            std::fprintf(stderr, "the closing page did not load\n");
            return 1;
        }
    }
    const QSize size = KPivraWebDialog(nullptr).size();
    std::string error;
    const auto cycle = [&] {
        if (floor && floor->bridged)
            return bridgedViewCycle(url, size, floor->deletedLater, &error);
        if (floor)
            return plainViewCycle(url, size, floor->deletedLater, &error);
        return popupCycle(way, url, other, &error);
    };
    for (int i = 0; i < warmup; ++i) {
        if (!cycle()) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
    }
    settle(cycleSettleMs);
    const CycleMemory before = cycleMemory();
    for (int i = 0; i < cycles; ++i) {
        if (!cycle()) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
    }
    settle(cycleSettleMs);
    const CycleMemory after = cycleMemory();
    AcceptHostMessage(0, 0, u"QxoHost:QueryProcessExit", 0, nullptr);
    std::printf("%ld %ld %ld %ld\n", before.residentKiB, before.heapKiB, after.residentKiB, after.heapKiB);
    return 0;
}
