#pragma once

#include "host/hostexport.h"

#include <QObject>

// One account of the host's account service.
class HOSTRUNTIME_API HostAccount : public QObject
{
    Q_OBJECT
public:
    explicit HostAccount(QObject *parent = nullptr);

    bool isSignedIn() const;
    void setSignedIn(bool signedIn);

signals:
    void signedInChanged(bool signedIn);

private:
    bool m_signedIn = false;
};
