#include "benchfigures.h"
#include "childprocess.h"
#include "measure.h"
#include "procfs.h"

#include <QDir>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The shells have started, loaded and shown everything by then.
constexpr int settleSeconds = 2;

void sleepSeconds(int seconds)
{
    const timespec pause{seconds, 0};
    nanosleep(&pause, nullptr);
}

struct ThreadSample
{
    long switches = -1; // -1: the process is gone
    int threads = 0;
};

// Context switches, voluntary and involuntary, summed over the live threads of a process.
// A thread that blocks and is woken again switches once, so the difference between two
// samples counts the wake-ups in between.
ThreadSample sampleThreads(pid_t pid)
{
    const QString taskDir = QStringLiteral("/proc/%1/task").arg(pid);
    ThreadSample sample;
    const QStringList tasks = QDir(taskDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // With no tasks to list, switches stays -1, which finish() reports as a failure.
    if (tasks.isEmpty())
        return sample;
    sample.switches = 0;
    for (const QString &task : tasks) {
        const std::string status =
            QString(taskDir + QLatin1Char('/') + task + QLatin1String("/status")).toStdString();
        // atol gives 0 for text without a leading number, so a field that comes back empty adds
        // nothing to the sum.
        sample.switches += std::atol(procField(status, "voluntary_ctxt_switches").c_str())
                           + std::atol(procField(status, "nonvoluntary_ctxt_switches").c_str());
        ++sample.threads;
    }
    return sample;
}

// One shell run beside the other, started at once with the same quitting time.
class IdleShell
{
public:
    IdleShell(const char *pluginOption, const char *pluginPath, int quitAfterSeconds, int nullFd)
        : m_process(arguments(pluginOption, pluginPath, quitAfterSeconds), {nullFd, nullFd, nullFd})
    {
    }

    bool isStarted() const { return m_process.isStarted(); }
    void sampleStart() { m_start = sampleThreads(m_process.pid()); }
    void sampleEnd() { m_end = sampleThreads(m_process.pid()); }
    // The wait comes first in the condition, so the shell's exit is awaited even when a sample is
    // missing.
    bool finish() { return m_process.wait() == 0 && m_start.switches >= 0 && m_end.switches >= 0; }
    // Meaningful only after finish() returned true: a missing first sample (-1) and a last one of
    // 400 would give 401.
    long switches() const { return m_end.switches - m_start.switches; }
    int threads() const { return m_end.threads; }

private:
    static std::vector<std::string> arguments(const char *pluginOption, const char *pluginPath,
                                              int quitAfterSeconds)
    {
        std::vector<std::string> list{KPIVRA_BENCH_SHELL, "--quit-after",
                                      std::to_string(quitAfterSeconds), "--log", "/dev/null",
                                      pluginOption};
        // Has to follow pluginOption directly, as the value of --plugin; --no-plugin comes with a
        // null path and ends the list.
        if (pluginPath)
            list.push_back(pluginPath);
        return list;
    }

    ChildProcess m_process;
    ThreadSample m_start;
    ThreadSample m_end;
};

} // namespace

std::vector<Row> idleWakeupsFigure(const BenchOptions &options)
{
    const char figure[] = "idle wake-ups/s, with plug-in";
    const int seconds = options.idleSeconds;
    const int quitAfter = settleSeconds + seconds + 2;
    const int nullFd = open("/dev/null", O_RDWR | O_CLOEXEC);
    IdleShell withPlugin("--plugin", KPIVRA_BENCH_PLUGIN, quitAfter, nullFd);
    IdleShell withoutPlugin("--no-plugin", nullptr, quitAfter, nullFd);
    close(nullFd);
    if (!withPlugin.isStarted() || !withoutPlugin.isStarted())
        return {failedRow(figure, "cannot start " KPIVRA_BENCH_SHELL)};

    sleepSeconds(settleSeconds);
    const std::int64_t start = monotonicNs();
    withPlugin.sampleStart();
    withoutPlugin.sampleStart();
    sleepSeconds(seconds);
    withPlugin.sampleEnd();
    withoutPlugin.sampleEnd();
    const double elapsed = double(monotonicNs() - start) / 1e9;
    // The shells' output goes nowhere; a failing one is best looked at by running it by hand.
    if (!withPlugin.finish())
        return {failedRow(figure, "kpivra-shell with the plug-in failed or ended early")};
    if (!withoutPlugin.finish())
        return {failedRow(figure, "kpivra-shell --no-plugin failed or ended early")};

    const double with = double(withPlugin.switches()) / elapsed;
    const double without = double(withoutPlugin.switches()) / elapsed;
    std::printf("idle wake-ups of the reference host over %.1f s (offscreen, side by side, context\n"
                "switches of all threads from /proc/PID/task/*/status)\n", elapsed);
    const auto print = [&](const char *label, const IdleShell &shell, double rate) {
        std::printf("  %-30s %7.2f /s  (%ld switches, %d threads)\n", label, rate,
                    shell.switches(), shell.threads());
    };
    print("kpivra-shell with the plug-in:", withPlugin, with);
    print("kpivra-shell --no-plugin:", withoutPlugin, without);
    std::printf("\n");
    return {scoredRow(figure, format("%.2f /s", with), format("%.2f /s (--no-plugin)", without),
                      format("%+.2f /s", with - without), with, with - without)
                .noWorseThanBefore()
                .fair("the same reference host side by side over the same window; only one loads the plug-in")};
}
