#pragma once

#include <QDateTime>

#include <functional>

// Wall time and a clock that keeps running through suspend. Components take a Clock so that tests
// can run countdowns, pauses and sweeps on virtual time (tests/support/VirtualTime.h).
class Clock {
public:
    virtual ~Clock() = default;
    // The current wall time.
    virtual QDateTime now() const = 0;
    // Milliseconds on a monotonic clock that includes time spent suspended (CLOCK_BOOTTIME).
    virtual qint64 sinceBootMs() const = 0;

    static Clock& system();
    // CLOCK_BOOTTIME in milliseconds, for code that needs no injected clock.
    static qint64 bootTimeMs();
};

// Single-shot and repeating timers. The real scheduler runs work on the main thread's event loop and
// must be used from the main thread; the virtual one runs work when the test advances its time.
class Scheduler {
public:
    using Handle = quint64;
    virtual ~Scheduler() = default;
    virtual Handle after(qint64 ms, std::function<void()> work) = 0;
    virtual Handle every(qint64 ms, std::function<void()> work) = 0;
    // Cancelling an unknown or finished handle does nothing.
    virtual void cancel(Handle handle) = 0;

    static Scheduler& main();
};
