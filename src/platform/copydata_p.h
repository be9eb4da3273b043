#pragma once

// The inside of copy-data: what copydata.cpp keeps for every backend (the limits, the refusal
// of an oversized message, the hand-over of a received one), and the backend's half (posix/,
// win32/), which makes only the system calls.

#include "platform/copydata.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <memory>

namespace platform {

namespace copydatalimits {

// A larger message is refused.
constexpr quint32 maxLength = 64 * 1024 * 1024;
// How long one exchange may take before the side that waits gives up on its peer, so that a
// hung peer cannot hold it.
constexpr int exchangeTimeoutMs = 3000;

} // namespace copydatalimits

// A backend's listening endpoint. It listens from the moment copydatabackend::listen() returns
// it until it is destroyed, on a thread of its own, so that a sender on the endpoint's own
// thread is answered while that thread is blocked in sendCopyData().
class CopyDataEndpoint::Listener
{
public:
    explicit Listener(CopyDataEndpoint *endpoint)
        : m_endpoint(endpoint)
    {
    }
    virtual ~Listener() = default;
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

protected:
    // Emits the endpoint's received(tag, data) on the endpoint's thread; safe from any thread.
    void post(quint32 tag, const QByteArray &data) const;

private:
    CopyDataEndpoint *const m_endpoint;
};

// The backend's half.
namespace copydatabackend {

// An endpoint of (className, windowName) that listens for `endpoint`; null, with the reason
// in *error, when it cannot be set up.
std::unique_ptr<CopyDataEndpoint::Listener> listen(CopyDataEndpoint *endpoint, const QString &className,
                                                   const QString &windowName, QString *error);

// Sends a message of at most copydatalimits::maxLength bytes as sendCopyData() promises.
int sendToEach(const QString &className, const QString &windowName, quint32 tag, const QByteArray &data);

} // namespace copydatabackend

} // namespace platform
