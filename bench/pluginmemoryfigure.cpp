#include "benchfigures.h"
#include "childprocess.h"
#include "measure.h"
#include "procfs.h"
#include "qtwait.h"

#include "core/pluginexports.h"
#include "host/shellapplication.h"
#include "host/shellmainwindow.h"

#include <QLibrary>

#include <cstdio>

namespace {

using AcceptHostMessageFn = decltype(&AcceptHostMessage);

// Long enough for the window to be exposed and painted, and for the work that the plug-in
// queues on start (its thread, its first timers) to run.
constexpr int settleMs = 500;

struct Footprint
{
    long hostKiB = 0;
    long loadedKiB = 0;
    long startedKiB = 0;
};

// One child run: the host's footprint alone, with the library loaded, with its controller.
// The child is the bench itself, which links the plug-in's logic statically: a library that
// the plug-in needs and the shell does not would already be mapped there and not be counted.
bool measureOnce(Footprint *footprint, std::string *error)
{
    std::vector<long> kib;
    if (!runBenchChild({pluginMemoryCommand, KPIVRA_BENCH_PLUGIN}, 3, &kib, error))
        return false;
    *footprint = {kib[0], kib[1], kib[2]};
    return true;
}

} // namespace

std::vector<Row> pluginMemoryFigure(const BenchOptions &options)
{
    const char figure[] = "plug-in RSS added to host";
    const int runs = options.quick ? 1 : 5;
    std::vector<double> host, loaded, total;
    for (int run = 0; run < runs; ++run) {
        Footprint footprint;
        std::string error;
        if (!measureOnce(&footprint, &error))
            return {failedRow(figure, error)};
        host.push_back(double(footprint.hostKiB));
        loaded.push_back(double(footprint.loadedKiB - footprint.hostKiB));
        total.push_back(double(footprint.startedKiB - footprint.hostKiB));
    }
    const Summary hostKiB = summarize(host);
    const Summary loadedKiB = summarize(loaded);
    const Summary totalKiB = summarize(total);

    std::printf("plug-in memory in a reference host (ShellApplication + shown ShellMainWindow,\n"
                "offscreen; RSS from smaps_rollup; median of %d host processes)\n", runs);
    std::printf("  host baseline:                    %8.0f KiB\n", hostKiB.median);
    std::printf("  added by loading the library:     %+8.0f KiB  (min %+.0f)\n", loadedKiB.median,
                loadedKiB.min);
    std::printf("  added by loading + start message: %+8.0f KiB  (min %+.0f)\n\n", totalKiB.median,
                totalKiB.min);
    const double share = 100 * totalKiB.median / hostKiB.median;
    return {scoredRow(figure, format("%+.0f KiB", totalKiB.median), format("%.0f KiB (host alone)", hostKiB.median),
                      format("%.1f%%", share), totalKiB.median, share)
                .noWorseThanBefore()
                .fair("the same host process before and after loading and starting the plug-in")};
}

int pluginMemoryMain(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s %s PLUGIN\n", argv[0], pluginMemoryCommand);
        return 2;
    }
    const QString pluginPath = QString::fromLocal8Bit(argv[2]);
    ShellApplication app(argc, argv);
    ShellMainWindow window;
    window.show();
    settle(settleMs);
    const long hostKiB = residentKiB();

    QLibrary library(pluginPath);
    library.setLoadHints(QLibrary::PreventUnloadHint);
    const auto acceptHostMessage = reinterpret_cast<AcceptHostMessageFn>(library.resolve("AcceptHostMessage"));
    if (!acceptHostMessage) {
        std::fprintf(stderr, "%s\n", library.errorString().toLocal8Bit().constData());
        return 1;
    }
    const long loadedKiB = residentKiB();
    acceptHostMessage(0, 0, u"start", 0, nullptr);
    settle(settleMs);
    const long startedKiB = residentKiB();
    acceptHostMessage(0, 0, u"QxoHost:QueryProcessExit", 0, nullptr);

    std::printf("%ld %ld %ld\n", hostKiB, loadedKiB, startedKiB);
    return hostKiB > 0 && loadedKiB > 0 && startedKiB > 0 ? 0 : 1;
}
