#include "platform/processrequests.h"

#include "win32support.h"

#include <QMetaObject>

#include <atomic>

namespace platform {

namespace {

// The watcher that console events go to; the handler runs on a thread of the system's.
std::atomic<ProcessRequestWatcher *> currentWatcher{nullptr};

QString eventName(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
        return QStringLiteral("Ctrl+C");
    case CTRL_BREAK_EVENT:
        return QStringLiteral("Ctrl+Break");
    default:
        return QStringLiteral("console closed");
    }
}

BOOL WINAPI onConsoleEvent(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    ProcessRequestWatcher *watcher = currentWatcher.load();
    if (!watcher)
        return FALSE;
    const QString origin = eventName(event);
    // Queued with the watcher as context: dropped if it is gone by then.
    QMetaObject::invokeMethod(watcher, [watcher, origin] {
        emit watcher->requested(ProcessRequest::Stop, origin);
    }, Qt::QueuedConnection);
    return TRUE;
}

} // namespace

// Console control events; Windows has no counterpart of the run-time requests.
struct ProcessRequestWatcher::Backend
{
};

ProcessRequestWatcher::ProcessRequestWatcher(QObject *parent)
    : QObject(parent)
{
    currentWatcher = this;
    if (SetConsoleCtrlHandler(onConsoleEvent, TRUE))
        m_backend = new Backend;
}

ProcessRequestWatcher::~ProcessRequestWatcher()
{
    if (m_backend)
        SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    currentWatcher = nullptr;
    delete m_backend;
}

} // namespace platform
