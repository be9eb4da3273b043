#include "platform/copydata.h"

#include "platform/copydata_p.h"

#include <QMetaObject>

namespace platform {

int sendCopyData(const QString &className, const QString &windowName, quint32 tag, const QByteArray &data)
{
    if (quint64(data.size()) > copydatalimits::maxLength) {
        qWarning("copy-data: refusing to send %d bytes (the limit is %u)", data.size(),
                 copydatalimits::maxLength);
        return 0;
    }
    return copydatabackend::sendToEach(className, windowName, tag, data);
}

CopyDataEndpoint::CopyDataEndpoint(const QString &className, const QString &windowName, QObject *parent)
    : QObject(parent)
{
    QString error;
    m_listener = copydatabackend::listen(this, className, windowName, &error);
    if (!m_listener)
        qWarning("copy-data: cannot listen for \"%s\" / \"%s\": %s", qPrintable(className),
                 qPrintable(windowName), qPrintable(error));
}

CopyDataEndpoint::~CopyDataEndpoint() = default;

bool CopyDataEndpoint::isListening() const
{
    return m_listener != nullptr;
}

void CopyDataEndpoint::Listener::post(quint32 tag, const QByteArray &data) const
{
    CopyDataEndpoint *const endpoint = m_endpoint;
    const auto emitReceived = [endpoint, tag, data] { emit endpoint->received(tag, data); };
    QMetaObject::invokeMethod(endpoint, emitReceived, Qt::QueuedConnection);
}

} // namespace platform
