#include "benchfigures.h"
#include "childprocess.h"
#include "hostsetup.h"
#include "measure.h"
#include "qtwait.h"

#include "dialog/kpivrawebdialog.h"
#include "growth/kwinsharedmemory.h"
#include "growth/messageblock.h"
#include "growth/sharednames.h"
#include "host/shellmainwindow.h"
#include "platform/autoresetevent.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Each message is about 100 bytes, so that about forty fill the block.
QString writerMessage(int index)
{
    return QStringLiteral("bench-%1-").arg(index, 6, 10, QLatin1Char('0')) + QString(88, QLatin1Char('x'));
}

// One writer's messages from its start to the last one's delivery to the ready pop-up.
double messagesPerSecond(KPivraWebDialog *dialog, const char *mode, int count, std::string *error)
{
    int delivered = 0;
    const auto connection = QObject::connect(dialog, &KPivraWebDialog::messagesArrived,
                                             [&](const QStringList &messages) { delivered += messages.size(); });
    const std::int64_t start = monotonicNs();
    ChildProcess writer({"/proc/self/exe", intakeWriterCommand, mode, std::to_string(count)}, {});
    const bool done = writer.isStarted() && waitUntil([&] { return delivered >= count; }, 120000);
    const std::int64_t end = monotonicNs();
    QObject::disconnect(connection);
    if (writer.wait() != 0 || !done || delivered != count) {
        *error = format("the %s writer's %d messages arrived as %d", mode, count, delivered);
        return 0;
    }
    return count / (double(end - start) / 1e9);
}

} // namespace

std::vector<Row> contentionFigure(const BenchOptions &options)
{
    const char figure[] = "intake, eager writer";
    const int count = options.quick ? 2000 : 20000;
    const int turns = options.quick ? 1 : 3;
    std::string error;
    std::vector<double> politeRates, eagerRates;
    {
        ShellMainWindow window;
        const ReadyPopup ready(window, &error);
        for (int turn = 0; turn < turns && error.empty(); ++turn) {
            politeRates.push_back(messagesPerSecond(ready.dialog(), "polite", count, &error));
            if (error.empty())
                eagerRates.push_back(messagesPerSecond(ready.dialog(), "eager", count, &error));
        }
    }
    if (!error.empty())
        return {failedRow(figure, error)};
    const double polite = summarize(politeRates).median;
    const double eager = summarize(eagerRates).median;
    std::printf("message intake under contention: %d messages of about 100 bytes, each appended alone and\n"
                "the event set after it, delivered to a ready pop-up (%d turns)\n", count, turns);
    std::printf("  polite writer (waits 1 ms when the block is full):  median %8.0f msg/s\n", polite);
    std::printf("  eager writer (tries again at once):                 median %8.0f msg/s\n", eager);
    std::printf("\n");
    return {measuredRow(figure, eager, polite, "msg/s", "polite writer", 0, 2)
                .higherBetter()
                .atLeastRatio(0.8)
                .fair("the same host, pop-up, messages and writer; only the eager writer takes the block's "
                      "lock again at once while the block is full, so that the host's intake competes with it "
                      "for the lock")};
}

int intakeWriterMain(int argc, char **argv)
{
    const bool eager = argc == 4 && std::strcmp(argv[2], "eager") == 0;
    if (argc != 4 || (!eager && std::strcmp(argv[2], "polite") != 0)) {
        std::fprintf(stderr, "usage: %s %s polite|eager COUNT\n", argv[0], intakeWriterCommand);
        return 2;
    }
    const int count = std::atoi(argv[3]);
    const auto block = tovi::KWinSharedMemory::open(QLatin1String(sharednames::messageBlock));
    platform::AutoResetEvent arrived(QLatin1String(sharednames::messageEvent));
    if (!block->data() || !arrived.isValid()) {
        std::fprintf(stderr, "cannot open the message block or event\n");
        return 1;
    }
    for (int index = 0; index < count; ++index) {
        const QStringList message{writerMessage(index)};
        QString error;
        while (!messageblock::append(*block, message, &error)) {
            if (!eager)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        arrived.set();
    }
    return 0;
}
