#pragma once

#include "platform/Clock.h"
#include "platform/ThreadsAtExit.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// A one-shot guard: the first caller of first() gets true, every later caller false.
class Once {
public:
    bool first() {
        std::lock_guard lock(m_lock);
        const bool was = m_done;
        m_done = true;
        return !was;
    }

private:
    std::mutex m_lock;
    bool m_done = false;
};

// A cooperative stop request handed to work that runs under a time limit. Work checks cancelled()
// at its own points, or registers a callback that interrupts a blocking wait.
class CancelToken {
public:
    bool cancelled() const { return m_cancelled.load(); }
    void cancel() {
        std::vector<std::function<void()>> callbacks;
        {
            std::lock_guard lock(m_lock);
            if (m_cancelled.exchange(true)) return;
            callbacks.swap(m_callbacks);
        }
        for (auto& callback : callbacks) callback();
    }
    // Runs `callback` on cancellation (at once, on this thread, when already cancelled).
    void onCancel(std::function<void()> callback) {
        {
            std::lock_guard lock(m_lock);
            if (!m_cancelled.load()) {
                m_callbacks.push_back(std::move(callback));
                return;
            }
        }
        callback();
    }

private:
    std::atomic<bool> m_cancelled{false};
    std::mutex m_lock;
    std::vector<std::function<void()>> m_callbacks;
};

namespace Race {

// The one thread that watches the deadlines of the races started with start(): it calls each
// deadline's callback once the clock that keeps running through suspend has passed it. It runs
// while a deadline is pending, waking at least once a second so that time spent suspended counts,
// and ends when none is; the application's exit (ThreadsAtExit) ends it too, dropping the deadlines
// still pending, whose races nobody hears any more.
class Deadlines {
public:
    static Deadlines& shared();

    // Calls `expired` on the deadline thread once Clock::bootTimeMs() reaches `bootMs`; gives a
    // number for cancel().
    quint64 at(qint64 bootMs, std::function<void()> expired);
    // Forgets a deadline that has not expired yet.
    void cancel(quint64 id);
    // Deadlines pending now.
    int pending() const;

private:
    Deadlines() = default;
    void watch();

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::multimap<qint64, std::pair<quint64, std::function<void()>>> m_waiting;
    quint64 m_next = 1;
    bool m_watching = false; // the thread runs
    bool m_ending = false;   // the application's exit asked it to end
};

// How the operation is started: on a new thread by default, or on a pool the caller owns.
using Starter = std::function<void(std::function<void()>)>;

// A thread of its own, one of those the application's exit waits for within its bound
// (ThreadsAtExit); the work never runs when no thread can be made.
inline void onNewThread(std::function<void()> work) { ThreadsAtExit::start(std::move(work)); }

// Runs `operation` and waits for its result or for `seconds` to pass, whichever comes first, on a
// clock that keeps running through suspend. When the limit wins, the operation's token is cancelled
// and whatever it gives later is dropped. The caller's thread waits (never call it on the main
// thread); the operation runs wherever `start` puts it.
template <class T>
std::optional<T> timeout(double seconds, std::function<T(const CancelToken&)> operation,
                         const Starter& start = onNewThread) {
    struct State {
        std::mutex lock;
        std::condition_variable finished;
        std::optional<T> result;
        bool done = false;
        Once once;
        CancelToken token;
    };
    auto state = std::make_shared<State>();
    start([state, operation = std::move(operation)] {
        T value = operation(state->token);
        if (!state->once.first()) return;  // the limit came first: drop the late result
        std::lock_guard lock(state->lock);
        state->result = std::move(value);
        state->done = true;
        state->finished.notify_all();
    });

    const qint64 deadline = Clock::bootTimeMs() + qint64(std::max(0.0, seconds) * 1000.0);
    std::unique_lock lock(state->lock);
    for (;;) {
        if (state->done) return std::move(state->result);
        const qint64 left = deadline - Clock::bootTimeMs();
        if (left <= 0) break;
        // Wake at least every second so that time spent suspended counts against the limit.
        state->finished.wait_for(lock, std::chrono::milliseconds(std::min<qint64>(left, 1000)));
    }
    lock.unlock();
    if (state->once.first()) {
        state->token.cancel();
        return std::nullopt;
    }
    // The operation took the guard just now: its result is on its way.
    lock.lock();
    state->finished.wait(lock, [&] { return state->done; });
    return std::move(state->result);
}

// The same without a waiting caller: starts `operation` and returns at once; `done` gets its result,
// or nothing when `seconds` passed first. Then the operation's token is cancelled and whatever it
// gives later is dropped; an operation that had not even started by then (it waited for a thread)
// never runs. `done` runs exactly once, on the operation's thread or on the deadline thread.
template <class T>
void start(double seconds, std::function<T(const CancelToken&)> operation,
           std::function<void(std::optional<T>)> done, const Starter& start = onNewThread) {
    struct State {
        Once once;
        CancelToken token;
        quint64 deadline = 0;
        std::function<void(std::optional<T>)> done;
    };
    auto state = std::make_shared<State>();
    state->done = std::move(done);
    const qint64 at = Clock::bootTimeMs() + qint64(std::max(0.0, seconds) * 1000.0);
    state->deadline = Deadlines::shared().at(at, [state] {
        if (!state->once.first()) return;
        state->token.cancel();
        state->done(std::nullopt);
    });
    start([state, operation = std::move(operation)] {
        if (state->token.cancelled()) return; // the limit passed while the operation waited for a thread
        std::optional<T> value = operation(state->token);
        if (!state->once.first()) return;
        Deadlines::shared().cancel(state->deadline);
        state->done(std::move(value));
    });
}

} // namespace Race
