#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

namespace platform {

// Copy-data messages between processes of one user: a listening endpoint is named by a class
// name and a window name (as the suite's message-only windows are); a sender reaches every
// endpoint of that pair. Windows: an endpoint is a message-only window that takes WM_COPYDATA
// (the tag in dwData); docs/ipc.md describes both backends.

// Sends (tag, data) to each listening endpoint of (className, windowName), one after the
// other in enumeration order; each send returns once that endpoint has taken the message, or
// has failed or not answered within a few seconds. Returns how many endpoints took it; none
// listening sends nothing and returns 0. Safe to call on the thread of a listening endpoint.
int sendCopyData(const QString &className, const QString &windowName, quint32 tag, const QByteArray &data);

// A listening endpoint. Messages are emitted as received() on the thread the endpoint lives
// in; only processes of the same user reach it (Windows: every process on the same desktop
// can send a window messages, as Windows allows).
class CopyDataEndpoint : public QObject
{
    Q_OBJECT
public:
    CopyDataEndpoint(const QString &className, const QString &windowName, QObject *parent = nullptr);
    ~CopyDataEndpoint() override;

    // False when the endpoint could not be set up (the reason went to the Qt log).
    bool isListening() const;

    class Listener;

signals:
    void received(quint32 tag, const QByteArray &data);

private:
    std::unique_ptr<Listener> m_listener;
};

} // namespace platform
