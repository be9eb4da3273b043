#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace platform {
class CopyDataEndpoint;
}

// What both backends' copy-data endpoints share: the limits of a message and of an exchange,
// the warnings for what is refused, and how a received message reaches the endpoint.
namespace platform::copydatarules {

// A larger message is refused.
constexpr quint32 maxLength = 64 * 1024 * 1024;
// How long one exchange may take before the side that waits gives up on its peer, so that a
// hung peer cannot hold it.
constexpr int exchangeTimeoutMs = 3000;

// False, with a warning, when `data` is over maxLength.
bool maySend(const QByteArray &data);

// Warns that an endpoint of (className, windowName) could not be set up, and why.
void warnCannotListen(const QString &className, const QString &windowName, const QString &error);

// Emits endpoint->received(tag, data) on the endpoint's thread; safe from any thread.
void post(CopyDataEndpoint *endpoint, quint32 tag, const QByteArray &data);

} // namespace platform::copydatarules
