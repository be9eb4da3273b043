/*
 * Keeps a signed-in flag and signals real changes only, after storing them, so receivers read the
 * new state.
 */
#include "host/hostaccount.h"

HostAccount::HostAccount(QObject *parent)
    : QObject(parent)
{
}

bool HostAccount::isSignedIn() const
{
    return m_signedIn;
}

void HostAccount::setSignedIn(bool signedIn)
{
    if (signedIn == m_signedIn)
        return;
    m_signedIn = signedIn;
    emit signedInChanged(signedIn);
}
