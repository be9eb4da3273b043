#include "core/kpivranotifier.h"

#include "core/logstream.h"
#include "growth/sharednames.h"

KPivraNotifier::KPivraNotifier()
    : m_arrivedEvent(QLatin1String(sharednames::messageEvent))
{
}

KPivraNotifier::~KPivraNotifier()
{
    if (isRunning())
        stop();
}

void KPivraNotifier::stop()
{
    m_stopEvent.set();
    if (wait(500))
        return;
    LogStream("KPivraNotifier::stop") << "terminate";
    terminate();
    wait();
}

void KPivraNotifier::run()
{
    for (;;) {
        switch (platform::AutoResetEvent::waitAny({&m_stopEvent, &m_arrivedEvent})) {
        case 0:
            return;
        case 1:
            QMetaObject::invokeMethod(this, "messageArrive", Qt::QueuedConnection);
            break;
        default:
            // A wait that fails once fails again at once: end instead of spinning.
            LogStream("KPivraNotifier::run") << "wait failed" << m_arrivedEvent.errorString();
            return;
        }
    }
}
