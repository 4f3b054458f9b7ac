// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/EventLoopWait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace TestSupport {

// Waits in a nested event loop that a timer's quit() ends, so the caller's timers and sockets keep
// being served meanwhile.
bool spinUntil(const std::function<bool()> &done, int timeoutMs, int pollMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    poll.setInterval(pollMs);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start();
    deadline.start(timeoutMs);
    loop.exec();
    // Asked once more, since the deadline also ends the loop and the condition may have come true
    // after the last poll.
    return done();
}

void spinFor(int ms)
{
    if (ms <= 0) {
        QCoreApplication::processEvents();
        return;
    }
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace TestSupport
