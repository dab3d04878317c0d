#pragma once

#include "platform/Clock.h"

#include <QTimeZone>

#include <map>

// A clock and a scheduler that move only when the test says so. advance() runs every timer that
// falls due, in time order, with the clock set to each timer's due time.
class VirtualTime final : public Clock, public Scheduler {
public:
    explicit VirtualTime(QDateTime start = QDateTime(QDate(2026, 3, 1), QTime(9, 15, 2), QTimeZone::utc()))
        : m_wall(start) {}

    QDateTime now() const override { return m_wall.addMSecs(m_elapsed); }
    qint64 sinceBootMs() const override { return 1'000'000 + m_elapsed; }

    Handle after(qint64 ms, std::function<void()> work) override { return add(ms, std::move(work), 0); }
    Handle every(qint64 ms, std::function<void()> work) override { return add(ms, std::move(work), std::max<qint64>(ms, 1)); }
    void cancel(Handle handle) override { m_timers.erase(handle); }

    void advance(qint64 ms) {
        const qint64 end = m_elapsed + ms;
        for (;;) {
            auto next = m_timers.end();
            for (auto it = m_timers.begin(); it != m_timers.end(); ++it)
                if (it->second.due <= end && (next == m_timers.end() || it->second.due < next->second.due)) next = it;
            if (next == m_timers.end()) break;
            m_elapsed = std::max(m_elapsed, next->second.due);
            const Handle handle = next->first;
            std::function<void()> work = next->second.work;
            if (next->second.period > 0) next->second.due += next->second.period;
            else m_timers.erase(next);
            work();
            (void)handle;
        }
        m_elapsed = end;
    }
    // Moves the wall clock without running timers (a clock change or a sleep).
    void jumpWall(qint64 ms) { m_wall = m_wall.addMSecs(ms); }
    std::size_t pending() const { return m_timers.size(); }

private:
    struct Timer {
        qint64 due;
        qint64 period;
        std::function<void()> work;
    };
    Handle add(qint64 ms, std::function<void()> work, qint64 period) {
        m_timers[++m_next] = Timer{m_elapsed + std::max<qint64>(ms, 0), period, std::move(work)};
        return m_next;
    }

    QDateTime m_wall;
    qint64 m_elapsed = 0;
    Handle m_next = 0;
    std::map<Handle, Timer> m_timers;
};
