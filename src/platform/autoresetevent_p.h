#pragma once

// The inside of an AutoResetEvent: the state that autoresetevent.cpp keeps for every backend,
// and the backend's half (posix/, win32/), which makes only the system calls.

#include "nativehandles.h" // the backend's, by the include path that CMake gives
#include "platform/autoresetevent.h"
#include "platform/ipcerror.h"

namespace platform {

class AutoResetEvent::Private
{
public:
    // The backend's half, on an open event but for the two opens.
    bool openUnnamed();
    bool openNamed(const QString &objectPath); // creates the event or opens the existing one
    void close();
    bool isOpen() const;
    bool set();
    // For AutoResetEvent::waitAny(), with at most maxWaitedEvents valid events.
    static int waitAny(std::initializer_list<AutoResetEvent *> events, int timeoutMs);
    static const std::size_t maxWaitedEvents;
    // For AutoResetEvent::readinessNotifier(), on an open event.
    QSocketNotifier *readinessNotifier(QObject *parent) const;

    AutoResetEventHandle handle;
    IpcFailure failure;
};

} // namespace platform
