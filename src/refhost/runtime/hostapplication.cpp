/*
 * Holds the services shared by the whole application and hands out pointers to them. The account
 * service and the scheduler exist from construction on, while the configuration centre is created
 * when first asked for, unless one has been set before.
 */
#include "host/hostapplication.h"

#include "host/hostaccountservice.h"
#include "host/hostasyncscheduler.h"
#include "host/hostcfxcenter.h"
#include "ownedservice.h"

HostApplication::HostApplication(int &argc, char **argv)
    : QApplication(argc, argv)
    , m_accountService(new HostAccountService(this))
    , m_scheduler(new HostAsyncScheduler(this))
{
    m_accountService->addAccount(QString());
}

HostApplication::~HostApplication()
{
    // Tasks may still reach the application's services: let them end before it goes.
    m_scheduler->waitForDone();
}

HostApplication *HostApplication::instance()
{
    // Null when there is no application object yet or it is of another class.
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

HostCfxCenter *HostApplication::cfxCenter()
{
    if (!m_cfxCenter && !m_cfxCenterReplaced)
        m_cfxCenter = new HostCfxCenter(this);
    return m_cfxCenter;
}

void HostApplication::setCfxCenter(HostCfxCenter *center)
{
    // Set even when `center` is null, so that cfxCenter() then keeps returning null instead of
    // creating a default centre.
    m_cfxCenterReplaced = true;
    replaceOwnedService(m_cfxCenter, center, this);
}

HostAccountService *HostApplication::accountService() const
{
    return m_accountService;
}

void HostApplication::setAccountService(HostAccountService *service)
{
    replaceOwnedService(m_accountService, service, this);
}
