#include "allocationcounter.h"
#include "benchfigures.h"
#include "measure.h"

#include "core/logstream.h"

#include <QString>

#include <cstdio>

namespace {

// The floor: the record's arguments handed to a call the compiler cannot see through.
__attribute__((noinline)) void passArguments(const QString &text, int number, bool flag)
{
    asm volatile("" : : "r"(&text), "r"(number), "r"(flag) : "memory");
}

template<typename Op>
double allocationsPerCall(Op &&op, int calls)
{
    const AllocationCounter counter;
    for (int call = 0; call < calls; ++call)
        op();
    return double(counter.count()) / calls;
}

} // namespace

std::vector<Row> logRecordFigure(const BenchOptions &options)
{
    const QString messages = QStringLiteral("scene_recommend|||open_template|||share_link");
    const auto record = [&] {
        LogStream("KPivra::onMessageArrive") << "current msg list:" << messages << 42 << true;
    };
    const auto floor = [&] { passArguments(messages, 42, true); };

    LogStream::setLogEnabled(false);
    const int calls = options.quick ? 2000 : 20000;
    const int batches = options.quick ? 50 : 500;
    const Summary recordNs = nsPerCall(record, calls, batches);
    const Summary floorNs = nsPerCall(floor, calls, batches);
    const double recordAllocations = allocationsPerCall(record, calls);
    const double floorAllocations = allocationsPerCall(floor, calls);

    std::printf("log record, logging off (%d x %d records)\n", batches, calls);
    std::printf("  record: min %.2f  median %.2f  p99 %.2f ns/record, %.3f allocations/record\n",
                recordNs.min, recordNs.median, recordNs.p99, recordAllocations);
    std::printf("  floor:  min %.2f  median %.2f  p99 %.2f ns/call,   %.3f allocations/call\n\n",
                floorNs.min, floorNs.median, floorNs.p99, floorAllocations);
    return {
        {"log record off: time", format("%.2f ns", recordNs.median),
         format("%.2f ns (call)", floorNs.median), ratioText(recordNs.median, floorNs.median)},
        {"log record off: allocations", format("%.3f /record", recordAllocations),
         format("%.3f /call", floorAllocations), "-"},
    };
}
