#pragma once

#include "platform/ipcerror.h"

#include <QString>

#include <initializer_list>
#include <memory>

class QObject;
class QSocketNotifier;

namespace platform {

// An auto-reset event. A named one is shared by every process of this user that opens the
// same name; an unnamed one is local to its process. A set stays pending until exactly one
// waiter consumes it; sets made while it is already pending fold into one.
class AutoResetEvent
{
public:
    AutoResetEvent();                             // unnamed, process-local
    explicit AutoResetEvent(const QString &name); // named: created, or opened when it exists
    ~AutoResetEvent();
    AutoResetEvent(const AutoResetEvent &) = delete;
    AutoResetEvent &operator=(const AutoResetEvent &) = delete;

    bool isValid() const;
    // Why the object could not be opened.
    IpcError error() const;
    QString errorString() const;

    bool set();

    enum WaitResult : int { WaitFailed = -1, WaitTimedOut = -2 };
    // Blocks (without polling) until one of the events is set, consumes that one and returns
    // its index; when several are set, the lowest index wins. timeoutMs < 0 waits forever.
    static int waitAny(std::initializer_list<AutoResetEvent *> events, int timeoutMs = -1);

    // For a thread that watches the event from its own event loop instead of blocking in
    // waitAny(): a disabled notifier, owned by `parent`, that the loop raises while a set may be
    // pending; consume the set then with waitAny({event}, 0), which times out when another
    // waiter took it first. Null where the system offers no such watch (Windows) or the event
    // is not valid.
    QSocketNotifier *readinessNotifier(QObject *parent) const;

    class Private;

private:
    std::unique_ptr<Private> d;
};

} // namespace platform
