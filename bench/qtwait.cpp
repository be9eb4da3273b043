/*
 * Waits by running a local event loop, so timers and queued events keep being handled while the
 * caller blocks.
 */
#include "qtwait.h"

void settle(int ms)
{
    QEventLoop loop;
    QTimer end;
    end.setSingleShot(true);
    QObject::connect(&end, &QTimer::timeout, &loop, &QEventLoop::quit);
    end.start(ms);
    loop.exec();
}

bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    // A condition that already holds returns without turning the loop.
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start();
    // Owned here, rather than QTimer::singleShot's, which would outlive the wait until it fires.
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    timeout.start(timeoutMs);
    loop.exec();
    // Asked once more, since the loop may have ended by the timeout.
    return done();
}
