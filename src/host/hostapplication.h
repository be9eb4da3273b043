#pragma once

#include "host/hostexport.h"

#include <QApplication>
#include <QPointer>

class HostAccountService;
class HostCfxCenter;
class HostSwitchSettings;
class HostAsyncScheduler;

// The host's application object: the QCoreApplication instance through which the host's
// services are reached. Each service may be absent (null).
class HOSTRUNTIME_API HostApplication : public QApplication
{
    Q_OBJECT
public:
    HostApplication(int &argc, char **argv);
    ~HostApplication() override;

    static HostApplication *instance();

    HostSwitchSettings *switchSettings() const;
    void setSwitchSettings(HostSwitchSettings *settings); // not owned

    HostAsyncScheduler *asyncScheduler() const;

    // The configuration centre's client (HostCfxCenter::getInstance()): created on first use,
    // unless setCfxCenter() replaced it.
    HostCfxCenter *cfxCenter();
    // Takes the client over; null leaves this process without one.
    void setCfxCenter(HostCfxCenter *center);

    // The account service, or null (an application starts with one holding the empty-named
    // account, not signed in).
    HostAccountService *accountService() const;
    // Takes the service over; null leaves this process without one.
    void setAccountService(HostAccountService *service);

private:
    QPointer<HostAccountService> m_accountService;
    HostSwitchSettings *m_switchSettings = nullptr;
    HostAsyncScheduler *m_scheduler = nullptr;
    QPointer<HostCfxCenter> m_cfxCenter;
    bool m_cfxCenterReplaced = false;
};
