#include "host/hostapplication.h"

#include "host/hostasyncscheduler.h"

HostApplication::HostApplication(int &argc, char **argv)
    : QApplication(argc, argv)
    , m_scheduler(new HostAsyncScheduler(this))
{
}

HostApplication::~HostApplication()
{
    // Tasks may still reach the application's services: let them end before it goes.
    m_scheduler->waitForDone();
}

HostApplication *HostApplication::instance()
{
    return qobject_cast<HostApplication *>(QCoreApplication::instance());
}

HostSwitchSettings *HostApplication::switchSettings() const
{
    return m_switchSettings;
}

void HostApplication::setSwitchSettings(HostSwitchSettings *settings)
{
    m_switchSettings = settings;
}

HostAsyncScheduler *HostApplication::asyncScheduler() const
{
    return m_scheduler;
}
