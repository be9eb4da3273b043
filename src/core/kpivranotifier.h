#pragma once

#include "platform/autoresetevent.h"

#include <QThread>

// Waits for the growth service's message event and turns each wake-up into messageArrive(),
// queued to the thread that owns the notifier. Sets that happen before the queued call runs
// may fold into one signal; the reader takes the whole block each time, so nothing is lost.
class KPivraNotifier : public QThread
{
    Q_OBJECT
public:
    KPivraNotifier();
    ~KPivraNotifier() override;

    // Ends the thread: sets the stop event, waits up to 500 ms, then terminates it.
    void stop();

signals:
    void messageArrive();

protected:
    void run() override;

private:
    platform::AutoResetEvent m_stopEvent;
    platform::AutoResetEvent m_arrivedEvent;
};
