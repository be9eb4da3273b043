#include "allocationcounter.h"
#include "benchfigures.h"
#include "measure.h"

#include "base/logstream.h"

#include <QString>
#include <QStringList>

#include <cstdio>

namespace {

// The floor: a call the compiler cannot see through, handed what the call site has at hand.
__attribute__((noinline)) void passArguments(const char *tag, const QStringList &list, int number)
{
    asm volatile("" : : "r"(tag), "r"(&list), "r"(number) : "memory");
}

template<typename Op>
double allocationsPerCall(Op &&op, int calls)
{
    const AllocationCounter counter;
    for (int call = 0; call < calls; ++call)
        op();
    return double(counter.count()) / calls;
}

struct Measured
{
    Summary ns;
    double allocations = 0;
};

template<typename Op>
Measured measure(Op &&op, int calls, int batches)
{
    return {nsPerCall(op, calls, batches), allocationsPerCall(op, calls)};
}

} // namespace

std::vector<Row> logRecordFigure(const BenchOptions &options)
{
    // The controller's intake record: the pending messages joined for the log.
    const QStringList messageList{QStringLiteral("scene_recommend"), QStringLiteral("open_template"),
                                  QStringLiteral("share_link")};
    const QString joined = messageList.join(QLatin1Char(';'));
    // Each record, and each plain call, follows a compiler barrier, as it follows other code at a
    // call site: the switch is read anew every time instead of once for the whole loop.
    const auto callSite = [&] {
        asm volatile("" : : : "memory");
        KPIVRA_LOG("KPivra::onMessageArrive") << "current msg list:" << messageList.join(QLatin1Char(';'));
    };
    // A record of items already built, written without the macro.
    const auto builtItems = [&] {
        asm volatile("" : : : "memory");
        LogStream("KPivra::onMessageArrive") << "current msg list:" << joined << 42 << true;
    };
    const auto floor = [&] {
        asm volatile("" : : : "memory");
        passArguments("KPivra::onMessageArrive", messageList, 42);
    };

    LogStream::setLogEnabled(false);
    const int calls = options.quick ? 2000 : 20000;
    const int batches = options.quick ? 50 : 500;
    const Measured site = measure(callSite, calls, batches);
    const Measured built = measure(builtItems, calls, batches);
    const Measured plain = measure(floor, calls, batches);

    std::printf("log record, logging off (%d x %d records)\n", batches, calls);
    const auto print = [](const char *label, const Measured &measured) {
        std::printf("  %-50s min %.2f  median %.2f  p99 %.2f ns, %.3f allocations\n", label,
                    measured.ns.min, measured.ns.median, measured.ns.p99, measured.allocations);
    };
    print("call site: KPIVRA_LOG(...) << list.join(';')", site);
    print("built items: LogStream(...) << text << 42 << true", built);
    print("floor: a plain call with the site's arguments", plain);
    std::printf("\n");

    const auto allocationRow = [](const char *figure, const Measured &measured, const Measured &reference) {
        Row row{figure, format("%.3f /record", measured.allocations),
                format("%.3f /call (plain call)", reference.allocations), "-"};
        row.valueNumber = row.score = measured.allocations;
        return row;
    };
    return {
        measuredRow("log record off, call site", site.ns.median, plain.ns.median, "ns", "plain call", 2)
            .atMostRatio(1.2)
            .fair("both pass the site's arguments to a function that is not inlined; only the record asks "
                  "whether logging is on"),
        allocationRow("log record off, call site: allocs", site, plain)
            .atMost(0, "0")
            .fair("a count, not a ratio: nothing is allocated while logging is off"),
        measuredRow("log record off, built items", built.ns.median, plain.ns.median, "ns", "plain call", 2)
            .fair("only the record also builds its items' texts, which the site's form skips"),
        allocationRow("log record off, built items: allocs", built, plain)
            .atMost(0, "0")
            .fair("a count, not a ratio"),
    };
}
