#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

// The threads that deliveries run on. A job never waits for a thread: when no thread is idle a new
// one is started, so a destination that hangs past its time limit holds only its own thread and
// never delays the next delivery (a pool sized to the core count would). A thread left idle for
// `idleSeconds` ends. The pool is never torn down: quitting does not wait for abandoned jobs.
class RouterPool {
public:
    static constexpr int idleSeconds = 30;

    static RouterPool& shared();

    void start(std::function<void()> job);

    // Threads alive now, and how many of them wait for work.
    int threads() const;
    int idle() const;

private:
    RouterPool() = default;
    void work();

    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    int m_threads = 0;
    int m_idle = 0;
};
