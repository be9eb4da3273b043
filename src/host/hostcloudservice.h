#pragma once

#include <QObject>
#include <QStringList>

// The host's cloud account service: what it knows about the signed-in user.
class HostCloudService : public QObject
{
    Q_OBJECT
public:
    explicit HostCloudService(QObject *parent = nullptr);
    ~HostCloudService() override;

    // The user's membership types as the service names them, in its order; empty when the user
    // has none.
    QStringList getRawUserTypeList() const;
    // What the service reports (the reference host has no account to ask).
    void setRawUserTypeList(const QStringList &types);

private:
    QStringList m_rawUserTypes;
};
