#pragma once

#include "growth/ktovioutbox.h"
#include "platform/callingconvention.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QVector>

#include <cstdint>

// The bridge to the growth service's library, which the host loads on its own: it stamps each
// report with an id and hands it to the library, or queues it (at most 20) until the library
// announces that it is ready. One per process, created by the first report, never destroyed.
// Every queued report is also kept in the user's outbox (KToviOutbox) until it is sent, so that
// the reports of a process that ends first go out from the next one, after that one's own
// earlier reports would have: a new bridge sends the outbox's leftovers before its queue.
class KToviProxy
{
public:
    // Entry points of the growth service's library.
    using PostDataFunction = std::int32_t(KPIVRA_STDCALL *)(QVariantMap *report, const char16_t *typeName);
    using IsCanPostFunction = std::int32_t(KPIVRA_STDCALL *)(std::int32_t *code);

    enum ReportResult : int { Disabled = 4, Queued = 2, QueueFull = 3 };
    static constexpr int maxQueued = 20;

    // Sends or queues one report; any result other than the above is the library's.
    static int report(QVariantMap report);
    // Looks the library up again and sends the queue when it is ready; the new state, or -1
    // when no report has been made yet.
    static int stateChanged();

    // Current time in ms since the epoch in lower-case hex, "z", the thread id in hex; the
    // time is one more than the previous id's when the clock has not moved on since, so that
    // no two reports of the process share an id.
    static QString newReportId();

private:
    KToviProxy();
    int checkState();
    int send(QVariantMap &report);
    // Sends the kept reports of `list` in order while the library stays ready, each one that
    // this process may claim; what is left stays at the front of `list`.
    void sendKept(QVector<KToviOutbox::Entry> &list);
    void postReportEvent(const QVariantMap &report, int result) const;
    void registerInPluginList() const;

    struct Settings
    {
        int ipb = 100000;
        bool reportsOff = false;         // "d_f"
        bool eventsOff = false;          // "d_f_i"
        QStringList actionsWithoutEvent; // "i_c_f"
    };
    static Settings readSettings();

    Settings m_settings;
    bool m_collect = true;
    PostDataFunction m_postData = nullptr;
    IsCanPostFunction m_isCanPost = nullptr;
    KToviOutbox m_outbox;
    QVector<KToviOutbox::Entry> m_leftovers; // reports that earlier processes kept and did not send
    QVector<KToviOutbox::Entry> m_queue;
    int m_state = 1;
    std::int32_t m_canPostCode = 0;
};
