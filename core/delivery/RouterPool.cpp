#include "delivery/RouterPool.h"

#include "platform/ThreadsAtExit.h"

#include <chrono>

RouterPool& RouterPool::shared() {
    // Never destroyed: a thread that ends after the process began its exit still finds it.
    static RouterPool* pool = new RouterPool;
    return *pool;
}

bool RouterPool::hasRoom(Lane lane) const {
    return lane != Lane::link || m_linkRunning < linkUploads;
}

// Queued jobs that could start now, each lane within its bound.
int RouterPool::runnable() const {
    int count = 0, link = m_linkRunning;
    for (const Job& job : m_jobs) {
        if (job.lane == Lane::link) {
            if (link >= linkUploads) continue;
            ++link;
        }
        ++count;
    }
    return count;
}

void RouterPool::start(std::function<void()> job, Lane lane) {
    bool spawn = false;
    {
        std::lock_guard lock(m_lock);
        m_jobs.push_back({std::move(job), lane});
        m_ending = false;
        // Each idle thread takes one runnable job; any runnable job beyond them gets a thread of its
        // own while there are fewer than maxThreads.
        if (runnable() > m_idle && m_threads < maxThreads) {
            ++m_threads;
            spawn = true;
        }
    }
    if (!spawn) {
        m_wake.notify_all();
        return;
    }
    if (!ThreadsAtExit::start([this] { work(); }, [this] { end(); })) {
        std::lock_guard lock(m_lock);
        --m_threads;
    }
}

void RouterPool::end() {
    std::deque<Job> dropped;
    {
        std::lock_guard lock(m_lock);
        m_ending = true;
        dropped.swap(m_jobs);
        m_wake.notify_all();
    }
}

int RouterPool::threads() const {
    std::lock_guard lock(m_lock);
    return m_threads;
}

int RouterPool::idle() const {
    std::lock_guard lock(m_lock);
    return m_idle;
}

int RouterPool::queued() const {
    std::lock_guard lock(m_lock);
    return int(m_jobs.size());
}

int RouterPool::running(Lane lane) const {
    std::lock_guard lock(m_lock);
    return lane == Lane::link ? m_linkRunning : m_running - m_linkRunning;
}

void RouterPool::work() {
    std::unique_lock lock(m_lock);
    for (;;) {
        auto next = m_jobs.end();
        for (auto it = m_jobs.begin(); it != m_jobs.end(); ++it) {
            if (hasRoom(it->lane)) {
                next = it;
                break;
            }
        }
        if (next == m_jobs.end()) {
            ++m_idle;
            const bool woke = m_wake.wait_for(lock, std::chrono::seconds(idleSeconds), [this] {
                if (m_ending) return true;
                for (const Job& job : m_jobs)
                    if (hasRoom(job.lane)) return true;
                return false;
            });
            --m_idle;
            if (!woke || m_ending) {
                --m_threads;
                return;
            }
            continue;
        }
        Job job = std::move(*next);
        m_jobs.erase(next);
        ++m_running;
        if (job.lane == Lane::link) ++m_linkRunning;
        lock.unlock();
        job.run();
        job.run = nullptr;
        lock.lock();
        --m_running;
        if (job.lane == Lane::link) {
            --m_linkRunning;
            // A place in the lane opened: a thread that waits may take a job that waited for it.
            m_wake.notify_all();
        }
    }
}
