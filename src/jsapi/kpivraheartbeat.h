#pragma once

#include <QPointer>
#include <QString>

#include <memory>

class KPivraWebDialog;
class QTimer;

// The heartbeat of a page that asked to be watched: each period without a beat is a miss, and
// the second miss in a row closes the page's dialog, so that a page whose script has stopped
// does not stay on screen. A beat forgets the misses.
class KPivraHeartbeat
{
public:
    explicit KPivraHeartbeat(const QPointer<KPivraWebDialog> &dialog);
    ~KPivraHeartbeat();

    // The period for what a page asked for (the text of a number of milliseconds): bounded to
    // 1 to 6 seconds, 1 second for anything that is no whole number.
    static int boundedInterval(const QString &requested);

    // Starts watching with `interval` milliseconds, or starts again with it; the misses stay
    // counted.
    void watch(int interval);
    void beat();
    // One period passed without a beat.
    void miss();

private:
    QPointer<KPivraWebDialog> m_dialog;
    int m_misses = 0;
    std::unique_ptr<QTimer> m_timer;
};
