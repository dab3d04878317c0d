#include "delivery/RouterPool.h"

#include <chrono>
#include <thread>

RouterPool& RouterPool::shared() {
    // Deliberately never destroyed: threads stuck in an abandoned destination may outlive main().
    static RouterPool* pool = new RouterPool;
    return *pool;
}

void RouterPool::start(std::function<void()> job) {
    bool spawn = false;
    {
        std::lock_guard lock(m_lock);
        m_jobs.push_back(std::move(job));
        // Each idle thread takes one queued job; any job beyond them gets a thread of its own.
        if (static_cast<int>(m_jobs.size()) > m_idle) {
            ++m_threads;
            spawn = true;
        }
    }
    if (spawn)
        std::thread([this] { work(); }).detach();
    else
        m_wake.notify_one();
}

int RouterPool::threads() const {
    std::lock_guard lock(m_lock);
    return m_threads;
}

int RouterPool::idle() const {
    std::lock_guard lock(m_lock);
    return m_idle;
}

void RouterPool::work() {
    std::unique_lock lock(m_lock);
    for (;;) {
        if (m_jobs.empty()) {
            ++m_idle;
            const bool woke =
                m_wake.wait_for(lock, std::chrono::seconds(idleSeconds), [this] { return !m_jobs.empty(); });
            --m_idle;
            if (!woke) {
                --m_threads;
                return;
            }
        }
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
    }
}
