#include "benchfigures.h"
#include "hostsetup.h"
#include "measure.h"
#include "pageserverthread.h"
#include "qtwait.h"
#include "signedpages.h"
#include "wakewriter.h"

#include "dialog/kpivrawebdialog.h"
#include "host/shellbrowserwidget.h"
#include "host/shellmainwindow.h"
#include "host/webviewcontainer.h"
#include "jsapi/kpivrajsapi.h"

#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebFrame>
#include <QWebSettings>
#include <QWebView>

#include <cstdio>
#include <string>

namespace {

// The bench's page. Its script is the page's own (not injected), so it runs with the page; the
// bench starts the call loop from C++ only after the load event. The listener counts each
// "event.kpivra.msgarrive", checks the number a message of the form {"n":K} carries against
// its count, and in title mode (a prefix) writes the prefix and the count into the title, which the view reports to C++
// from within the listener.
const char benchPage[] = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>bridge</title>
<script>
var bench = { loaded: false, msgCount: 0, msgMatched: 0, titleMode: '', bad: 0 };
window.addEventListener('load', function () { bench.loaded = true; });
kpivra.on('event.kpivra.msgarrive', function (detail) {
  bench.msgCount++;
  if (detail && detail.result && detail.result.n === bench.msgCount)
    bench.msgMatched++;
  if (bench.titleMode)
    document.title = bench.titleMode + bench.msgCount;
});
// Makes `n` bridge calls one after the other, each started when the previous one's promise
// settled; each callback writes its number into the title, which the view reports to C++ from
// within the callback. (This Qt WebKit's performance.now() counts whole milliseconds only, so
// the page cannot time a call itself.)
function runCalls(name, n) {
  bench.bad = 0;
  var i = 0;
  function next() {
    if (i === n)
      return;
    kpivra.call(name, {}).then(function (result) {
      if (!result || typeof result !== 'object' || result.callstatus === 'error')
        bench.bad++;
      i++;
      document.title = 'call ' + i;
      next();
    });
  }
  next();
}
</script></head><body>bridge</body></html>
)";

// Microseconds of one synchronous evaluateJavaScript(script) on the frame, `rounds` times.
std::vector<double> evaluateLatencies(QWebFrame *frame, const QString &script, int rounds)
{
    std::vector<double> samples;
    samples.reserve(std::size_t(rounds));
    for (int round = 0; round < rounds; ++round) {
        const std::int64_t start = monotonicNs();
        const QVariant value = frame->evaluateJavaScript(script);
        samples.push_back(double(monotonicNs() - start) / 1000);
        keep(value);
    }
    return samples;
}

// evaluateJavaScript(script) on two frames in turn, `rounds` times each: what the bridge costs a
// script of the pop-up's page, against a plain page.
void pairedEvaluateLatencies(QWebFrame *frame, QWebFrame *plainFrame, const QString &script, int rounds,
                             std::vector<double> *samples, std::vector<double> *plainSamples)
{
    for (int round = 0; round < rounds; ++round) {
        samples->push_back(evaluateLatencies(frame, script, 1).front());
        plainSamples->push_back(evaluateLatencies(plainFrame, script, 1).front());
    }
}

// `rounds` sequential kpivra.call(name, {}) made by the page, each timed in C++ from the
// previous call's callback (the first from the start of the loop) to its own: the page's
// call, the bridge's queued slot, the result's way back, the callback and its title change.
std::vector<double> bridgeCallLatencies(QWebFrame *frame, const QString &name, int rounds, std::string *error)
{
    std::vector<std::int64_t> settledAt;
    settledAt.reserve(std::size_t(rounds));
    QEventLoop loop;
    const auto connection = QObject::connect(frame, &QWebFrame::titleChanged, &loop, [&] {
        settledAt.push_back(monotonicNs());
        if (int(settledAt.size()) == rounds)
            loop.quit();
    });
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    const std::int64_t start = monotonicNs();
    frame->evaluateJavaScript(QStringLiteral("runCalls('%1', %2)").arg(name).arg(rounds));
    loop.exec();
    QObject::disconnect(connection);
    // One title change per callback: the last one is the last call's.
    if (int(settledAt.size()) != rounds || frame->title() != QStringLiteral("call %1").arg(rounds)) {
        *error = "the page's call loop did not finish";
        return {};
    }
    if (frame->evaluateJavaScript(QStringLiteral("bench.bad")).toInt() != 0) {
        *error = "a bridge call answered with an error";
        return {};
    }
    std::vector<double> samples;
    samples.reserve(std::size_t(rounds));
    std::int64_t previous = start;
    for (const std::int64_t at : settledAt) {
        samples.push_back(double(at - previous) / 1000);
        previous = at;
    }
    return samples;
}

// KPivraJsApi::onMsgArrive() with one message {"n":K} to the end of that call, by which the
// page's listener has run (events are dispatched synchronously within the call), interleaved
// round by round with a bare evaluateJavaScript("0") on the same frame.
void msgArriveLatencies(QWebFrame *frame, KPivraJsApi *api, int rounds, std::vector<double> *delivery,
                        std::vector<double> *bare, std::string *error)
{
    frame->evaluateJavaScript(QStringLiteral("bench.msgCount = 0; bench.msgMatched = 0; bench.titleMode = '';"));
    const QString zero = QStringLiteral("0");
    for (int round = 0; round < rounds; ++round) {
        const QStringList message{QStringLiteral("{\"n\":%1}").arg(round + 1)};
        std::int64_t start = monotonicNs();
        api->onMsgArrive(message);
        delivery->push_back(double(monotonicNs() - start) / 1000);
        start = monotonicNs();
        const QVariant value = frame->evaluateJavaScript(zero);
        bare->push_back(double(monotonicNs() - start) / 1000);
        keep(value);
    }
    const int count = frame->evaluateJavaScript(QStringLiteral("bench.msgCount")).toInt();
    const int matched = frame->evaluateJavaScript(QStringLiteral("bench.msgMatched")).toInt();
    if (count != rounds || matched != rounds)
        *error = format("the listener ran %d times, %d with its own message, of %d", count, matched, rounds);
}

// The end-to-end timing below ends in the view's titleChanged(), which must come from within
// the listener, not later from the event loop: one untimed delivery checks that.
bool titleReportsSynchronously(QWebFrame *frame, KPivraJsApi *api)
{
    frame->evaluateJavaScript(QStringLiteral("bench.msgCount = 0; bench.titleMode = 'check ';"));
    bool reported = false;
    const auto connection = QObject::connect(frame, &QWebFrame::titleChanged, [&] { reported = true; });
    api->onMsgArrive({QStringLiteral("bench-check")});
    QObject::disconnect(connection);
    return reported;
}

// Append and set in the writer (its message mode) to the page's listener on this (the GUI)
// thread: the notifier's wake, the controller's intake, the pop-up's delivery, the bridge's
// event and the listener. *pageShare gets each round's part from messagesArrived() on.
std::vector<double> endToEndLatencies(QWebFrame *frame, KPivraWebDialog *dialog, int rounds,
                                      std::vector<double> *pageShare, std::string *error)
{
    frame->evaluateJavaScript(QStringLiteral("bench.msgCount = 0; bench.titleMode = 'm';"));
    WakeWriter writer("message", rounds);
    WakeArrivals arrivals(writer, rounds);
    std::vector<QStringList> delivered;
    std::vector<QString> titles;
    delivered.reserve(std::size_t(rounds));
    titles.reserve(std::size_t(rounds));
    std::int64_t deliveredAt = 0;
    const auto onDelivered = QObject::connect(dialog, &KPivraWebDialog::messagesArrived,
                                              [&](const QStringList &messages) {
                                                  deliveredAt = monotonicNs();
                                                  delivered.push_back(messages);
                                              });
    const auto onTitle = QObject::connect(frame, &QWebFrame::titleChanged, [&](const QString &title) {
        arrivals.arrived();
        pageShare->push_back(double(monotonicNs() - deliveredAt) / 1000);
        titles.push_back(title);
    });
    std::vector<double> samples = arrivals.run(error);
    QObject::disconnect(onDelivered);
    QObject::disconnect(onTitle);
    frame->evaluateJavaScript(QStringLiteral("bench.titleMode = '';"));
    // Each wake must have brought exactly its own message, and the listener must have run once
    // for it.
    for (std::size_t round = 0; round < titles.size() && error->empty(); ++round) {
        if (round >= delivered.size() || delivered[round] != QStringList{QStringLiteral("bench-%1").arg(round)})
            *error = format("round %zu: the pop-up was not handed its own message", round);
        else if (titles[round] != QStringLiteral("m%1").arg(round + 1))
            *error = format("round %zu: the listener wrote \"%s\"", round, titles[round].toLocal8Bit().constData());
    }
    return samples;
}

} // namespace

std::vector<Row> bridgeFigure(const BenchOptions &options)
{
    const char figure[] = "bridge";
    const int kept = options.quick ? 100 : 1000;
    const int rounds = warmupRounds + kept;
    std::string error;

    const QTemporaryDir pages;
    PageServerThread server;
    QString reason;
    if (!pages.isValid() || !writeFile(pages.filePath(QStringLiteral("bridge.html")), benchPage))
        return {failedRow(figure, "cannot write the bench page")};
    if (!server.start(pages.path(), &reason))
        return {failedRow(figure, reason.toStdString())};

    Summary call, callPeer, titleMark, plainTitleMark, delivery, deliveryPeer, endToEnd, pageShare, wakeAndEval, pageEval, plainEval,
        collectedPageEval, collectedPlainEval;
    {
        QWebView plainPage;
        plainPage.setHtml(QStringLiteral("<!DOCTYPE html><title>plain</title><body>plain</body>"));
        ShellMainWindow window;
        const ReadyPopup ready(window, &error, server.url(QStringLiteral("bridge.html")).toString());
        KPivraWebDialog *dialog = ready.dialog();
        QWebView *view = dialog ? webKitViewOf(dialog) : nullptr;
        QWebFrame *frame = view ? view->page()->mainFrame() : nullptr;
        auto *api = dialog && dialog->browserWidget() ? qobject_cast<KPivraJsApi *>(dialog->browserWidget()->jsApi())
                                                      : nullptr;
        if (error.empty() && (!frame || !api))
            error = "the pop-up has no Qt WebKit page with a bridge";
        // Nothing is injected before the page's load event: timers such script starts never fire.
        if (error.empty()
            && !waitUntil([&] { return frame->evaluateJavaScript(QStringLiteral("typeof bench === 'object' && bench.loaded")).toBool(); },
                          10000))
            error = "the bench page did not load";

        if (error.empty())
            call = withoutWarmup(bridgeCallLatencies(frame, QStringLiteral("heartbeat"), rounds, &error));
        if (error.empty()) {
            callPeer = withoutWarmup(evaluateLatencies(frame, QStringLiteral("1"), rounds));
            // What the call's time mark costs by itself.
            titleMark = withoutWarmup(evaluateLatencies(frame, QStringLiteral("document.title = 'mark ' + bench.bad++"), rounds));
            frame->evaluateJavaScript(QStringLiteral("bench.bad = 0"));
            // The same in a plain page, whose engine carries none of the bridge's garbage.
            plainTitleMark = withoutWarmup(evaluateLatencies(
                plainPage.page()->mainFrame(), QStringLiteral("document.title = 'mark ' + (window.n = (window.n | 0) + 1)"),
                rounds));
            std::vector<double> pageSamples, plainSamples;
            pairedEvaluateLatencies(frame, plainPage.page()->mainFrame(), QStringLiteral("1"), rounds, &pageSamples,
                                    &plainSamples);
            pageEval = withoutWarmup(std::move(pageSamples));
            plainEval = withoutWarmup(std::move(plainSamples));
        }
        if (error.empty()) {
            std::vector<double> deliverySamples, bareSamples;
            msgArriveLatencies(frame, api, rounds, &deliverySamples, &bareSamples, &error);
            delivery = withoutWarmup(std::move(deliverySamples));
            deliveryPeer = withoutWarmup(std::move(bareSamples));
        }
        if (error.empty() && !titleReportsSynchronously(frame, api))
            error = "the page's title change is not reported from within the listener";
        if (error.empty()) {
            // The end-to-end floor: the bare notifier's wake and, in its slot, one
            // evaluateJavaScript in a plain page, which wakes the engine from idle as the
            // message's delivery does. The script is as short as "0" and calls a function of
            // the page that gives it a new title, as the listener does to end the end-to-end
            // time (the floor ends when the evaluation returns, just after). Like the pop-up's
            // view, the plain one is a child of a window of its own.
            QWidget plainWindow;
            QWebView plainView(&plainWindow);
            plainView.setHtml(QStringLiteral("<!DOCTYPE html><title>peer</title><script>var n = 0;"
                                             "function t() { document.title = 'p' + ++n; }</script><body>peer</body>"));
            plainWindow.show();
            QWebFrame *plainFrame = plainView.page()->mainFrame();
            const QString setTitle = QStringLiteral("t()");
            std::vector<double> shares;
            const LatenciesInTurns turns = latenciesInTurns(
                kept, &error,
                [&](int turn, std::string *turnError) {
                    std::vector<double> turnShares;
                    std::vector<double> samples = endToEndLatencies(frame, dialog, turn, &turnShares, turnError);
                    const std::vector<double> sharesKept = afterWarmup(std::move(turnShares));
                    shares.insert(shares.end(), sharesKept.begin(), sharesKept.end());
                    return samples;
                },
                [&](int turn, std::string *turnError) {
                    return eventLatencies(false, turn, turnError,
                                          [&] { keep(plainFrame->evaluateJavaScript(setTitle)); });
                });
            if (error.empty() && plainFrame->evaluateJavaScript(QStringLiteral("n")).toInt() < kept)
                error = "the plain page did not set its title in the floor's slot";
            endToEnd = summarize(turns.figure);
            wakeAndEval = summarize(turns.peer);
            pageShare = summarize(std::move(shares));
        }
        if (error.empty()) {
            // The pop-up page's evaluations cost more while the garbage of its bridge traffic
            // is uncollected: the pair again, last, once the engine has collected its heap
            // (which clearing the memory caches does).
            QWebSettings::clearMemoryCaches();
            std::vector<double> pageSamples, plainSamples;
            pairedEvaluateLatencies(frame, plainPage.page()->mainFrame(), QStringLiteral("1"), rounds, &pageSamples,
                                    &plainSamples);
            collectedPageEval = withoutWarmup(std::move(pageSamples));
            collectedPlainEval = withoutWarmup(std::move(plainSamples));
        }
    }
    // The peers without a page run once the controller is gone: its notifier would take the
    // writer's sets.
    const Summary pipe = error.empty() ? withoutWarmup(pipeLatencies(rounds, &error)) : Summary{};
    const Summary wake = error.empty() ? withoutWarmup(eventLatencies(false, rounds, &error)) : Summary{};
    if (!error.empty())
        return {failedRow(figure, error)};

    std::printf("bridge, in the Qt WebKit page of a ready parent pop-up (page served from 127.0.0.1,\n"
                "verification off)\n");
    printLatency("kpivra.call(\"heartbeat\") -> callback", call, "calls");
    printLatency("peer: evaluateJavaScript(\"1\") from C++", callPeer, "calls");
    printLatency("evaluateJavaScript setting the title", titleMark, "calls");
    printLatency("peer: the same in a plain page", plainTitleMark, "calls");
    printLatency("evaluateJavaScript(\"1\"), pop-up page", pageEval, "calls");
    printLatency("peer: the same in a plain page, in turn", plainEval, "calls");
    printLatency("the pair again, heap collected: pop-up", collectedPageEval, "calls");
    printLatency("  and plain page, in turn", collectedPlainEval, "calls");
    printLatency("KPivraJsApi::onMsgArrive -> listener ran", delivery, "calls");
    printLatency("peer: evaluateJavaScript(\"0\") from C++", deliveryPeer, "calls");
    printLatency("writer set -> msgarrive listener ran", endToEnd);
    printLatency("of which messagesArrived -> listener ran", pageShare);
    printLatency("peer: pipe write -> blocked read()", pipe);
    printLatency("peer: set -> messageArrive, bare notifier", wake);
    printLatency("peer: bare notifier + title eval, plain page", wakeAndEval);
    std::printf("  (the last peer in turns with the end-to-end time, %d wakes at a time, beside the\n"
                "   controller and its pop-up)\n", turnRounds);
    std::printf("  (all CLOCK_MONOTONIC in C++. call: the page makes the calls one after the other,\n"
                "   each callback sets the title, and each sample runs from one title change to the\n"
                "   next, the title change included (its cost alone is the line below the peer);\n"
                "   the listener ends the end-to-end time the same way; writer pauses %d-%d ms)\n\n",
                spacingMs, 2 * spacingMs);

    return {
        measuredRow("bridge call p50", call.median, plainTitleMark.median, "us", "title eval, plain page")
            .atMostRatio(2)
            .fair("both end in a title change seen from C++; only the call also crosses from script to C++ and "
                  "back through the queued call and the result's event, and runs in the pop-up page's engine"),
        measuredRow("bridge call p99", call.p99, plainTitleMark.p99, "us", "title eval, plain page")
            .fair("as the p50, at the 99th percentile"),
        measuredRow("bridge call p50 vs pop-up title eval", call.median, titleMark.median, "us", "title eval")
            .fair("the title eval in the pop-up's own page, which carries the bridge and its garbage"),
        measuredRow("bridge call p50 vs eval(\"1\")", call.median, callPeer.median, "us", "eval")
            .fair("an empty script's eval in the pop-up page: no title change, no crossing"),
        measuredRow("eval in the pop-up page p50", pageEval.median, plainEval.median, "us", "plain page")
            .fair("the same script in turns in both pages; only the pop-up page has the bridge and its garbage"),
        measuredRow("eval in the pop-up page p50, collected", collectedPageEval.median, collectedPlainEval.median,
                    "us", "plain page")
            .fair("as the row above, once the engine has collected its heap"),
        measuredRow("msgarrive->listener p50", delivery.median, deliveryPeer.median, "us", "eval")
            .atMostRatio(1.5)
            .fair("both enter the pop-up page's engine from C++ once; only the delivery builds the event and "
                  "its payload and runs the page's listener"),
        measuredRow("msgarrive->listener p99", delivery.p99, deliveryPeer.p99, "us", "eval")
            .fair("as the p50, at the 99th percentile"),
        measuredRow("message->page listener p50", endToEnd.median, wakeAndEval.median, "us", "notifier + title eval")
            .atMostRatio(1.5)
            .fair("both wake from another process's set through the notifier and end in a page's title "
                  "change; only the message also goes through the block, the intake, the pop-up and the event"),
        measuredRow("message->page listener p99", endToEnd.p99, wakeAndEval.p99, "us", "notifier + title eval")
            .fair("as the p50, at the 99th percentile"),
        measuredRow("message->page listener p50 vs hot eval", endToEnd.median, wake.median + deliveryPeer.median,
                    "us", "notifier + hot eval")
            .fair("the bare wake plus an eval in an engine that is already awake: a floor that leaves out "
                  "waking the engine from idle"),
        measuredRow("message->page listener p50 vs pipe", endToEnd.median, pipe.median, "us", "pipe")
            .fair("one pipe write waking one blocked thread: the kernel's share alone"),
    };
}
