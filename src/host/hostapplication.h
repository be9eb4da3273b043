#pragma once

#include <QApplication>

class HostSwitchSettings;
class HostAsyncScheduler;

// The host's application object: the QCoreApplication instance through which the host's
// services are reached. Each service may be absent (null).
class HostApplication : public QApplication
{
    Q_OBJECT
public:
    HostApplication(int &argc, char **argv);
    ~HostApplication() override;

    static HostApplication *instance();

    HostSwitchSettings *switchSettings() const;
    void setSwitchSettings(HostSwitchSettings *settings); // not owned

    HostAsyncScheduler *asyncScheduler() const;

private:
    HostSwitchSettings *m_switchSettings = nullptr;
    HostAsyncScheduler *m_scheduler = nullptr;
};
