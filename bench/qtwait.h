#pragma once

#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <functional>

// Turns this thread's event loop for `ms` milliseconds: long enough for work the code under
// measurement queues (its first timers, exposure and painting) to run.
void settle(int ms);

// Turns the event loop until `done` holds, checking every few milliseconds, or until
// `timeoutMs` has passed; whether it holds.
bool waitUntil(const std::function<bool()> &done, int timeoutMs);

// Turns the event loop until `sender` emits `signal` or `timeoutMs` has passed; whether it was
// emitted. Connect before whatever makes it emit is started.
template<typename Sender, typename Signal>
bool waitForSignal(const Sender *sender, Signal signal, int timeoutMs)
{
    QEventLoop loop;
    bool emitted = false;
    const QMetaObject::Connection connection = QObject::connect(sender, signal, &loop, [&] {
        emitted = true;
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(connection);
    return emitted;
}
