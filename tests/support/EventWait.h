#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>

// Runs the main thread's event loop until `done` holds or a generous deadline passes (a fault then
// fails the test instead of hanging it). True when `done` held.
inline bool processUntil(const std::function<bool()>& done, int deadlineMs = 30000) {
    const QDeadlineTimer deadline(deadlineMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}
