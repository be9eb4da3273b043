/*
 * Maps names to accounts that are created on demand; asking again for a name returns the same
 * object.
 */
#include "host/hostaccountservice.h"

#include "host/hostaccount.h"

HostAccountService::HostAccountService(QObject *parent)
    : QObject(parent)
{
}

HostAccountService::~HostAccountService() = default; // the accounts are children

HostAccount *HostAccountService::getAccount(const QString &name) const
{
    return m_accounts.value(name);
}

HostAccount *HostAccountService::addAccount(const QString &name)
{
    // An entry whose account has been deleted reads as null and gets a new one.
    QPointer<HostAccount> &account = m_accounts[name];
    if (!account)
        account = new HostAccount(this);
    return account;
}
