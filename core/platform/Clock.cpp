/*
 * Supplies the real clock and the real timers behind the two interfaces. Each scheduled job gets a
 * heap QTimer kept in a map under its handle, and both ways a timer ends, an outside cancel and a
 * single shot firing, go through cancel().
 */
#include "platform/Clock.h"

#include <QObject>
#include <QTimer>

#include <map>
#include <time.h>

namespace {

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
    qint64 sinceBootMs() const override { return Clock::bootTimeMs(); }
};

class MainScheduler final : public Scheduler {
public:
    Handle after(qint64 ms, std::function<void()> work) override { return start(ms, std::move(work), true); }
    Handle every(qint64 ms, std::function<void()> work) override { return start(ms, std::move(work), false); }
    void cancel(Handle handle) override {
        const auto it = m_timers.find(handle);
        if (it == m_timers.end()) return;
        QTimer* timer = it->second;
        m_timers.erase(it);
        timer->stop();
        timer->deleteLater();
    }

private:
    Handle start(qint64 ms, std::function<void()> work, bool single) {
        // Counting up before use makes 1 the first handle, so 0 is never given out.
        const Handle handle = ++m_next;
        auto* timer = new QTimer;
        timer->setSingleShot(single);
        timer->setTimerType(Qt::PreciseTimer);
        // QTimer takes an int: a negative delay becomes 0, and one beyond about 24.8 days is cut
        // to that.
        timer->setInterval(int(std::clamp<qint64>(ms, 0, std::numeric_limits<int>::max())));
        QObject::connect(timer, &QTimer::timeout, timer, [this, handle, single, work = std::move(work)] {
            // The handle is finished before the work runs, so work that cancels it finds nothing.
            // cancel() only schedules the timer's deletion, which keeps this closure alive through
            // work().
            if (single) cancel(handle);
            work();
        });
        m_timers[handle] = timer;
        timer->start();
        return handle;
    }

    Handle m_next = 0;
    std::map<Handle, QTimer*> m_timers;
};

} // namespace

Clock& Clock::system() {
    static SystemClock clock;
    return clock;
}

qint64 Clock::bootTimeMs() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

Scheduler& Scheduler::main() {
    static MainScheduler scheduler;
    return scheduler;
}
