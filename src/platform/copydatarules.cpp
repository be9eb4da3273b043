/*
 * Guards and reports around a copy-data transfer: a size check before sending, a warning when an
 * endpoint cannot be set up, and a queued call that carries a received message over to the
 * endpoint's thread.
 */
#include "platform/copydatarules.h"

#include "platform/copydata.h"

#include <QMetaObject>

namespace platform::copydatarules {

bool maySend(const QByteArray &data)
{
    if (quint64(data.size()) <= maxLength)
        return true;
    qWarning("copy-data: refusing to send %d bytes (the limit is %u)", data.size(), maxLength);
    return false;
}

void warnCannotListen(const QString &className, const QString &windowName, const QString &error)
{
    qWarning("copy-data: cannot listen for \"%s\" / \"%s\": %s", qPrintable(className),
             qPrintable(windowName), qPrintable(error));
}

void post(CopyDataEndpoint *endpoint, quint32 tag, const QByteArray &data)
{
    // Captures tag and data by value, because the call runs from the endpoint's event loop after
    // post() has returned.
    const auto emitReceived = [endpoint, tag, data] { emit endpoint->received(tag, data); };
    QMetaObject::invokeMethod(endpoint, emitReceived, Qt::QueuedConnection);
}

} // namespace platform::copydatarules
