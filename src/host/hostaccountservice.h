#pragma once

#include "host/hostexport.h"

#include <QHash>
#include <QObject>
#include <QPointer>

class HostAccount;

// The application's account service: the accounts known to this process by name; the empty
// name is the account of the user working in the suite.
class HOSTRUNTIME_API HostAccountService : public QObject
{
    Q_OBJECT
public:
    explicit HostAccountService(QObject *parent = nullptr);
    ~HostAccountService() override;

    // The account of that name, or null when there is none.
    HostAccount *getAccount(const QString &name) const;
    // Adds (or returns the existing) account of that name; the service owns it.
    HostAccount *addAccount(const QString &name);

private:
    QHash<QString, QPointer<HostAccount>> m_accounts;
};
