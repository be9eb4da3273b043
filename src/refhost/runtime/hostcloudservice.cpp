#include "host/hostcloudservice.h"

HostCloudService::HostCloudService(QObject *parent)
    : QObject(parent)
{
}

HostCloudService::~HostCloudService() = default;

QStringList HostCloudService::getRawUserTypeList() const
{
    return m_rawUserTypes;
}

void HostCloudService::setRawUserTypeList(const QStringList &types)
{
    m_rawUserTypes = types;
}
