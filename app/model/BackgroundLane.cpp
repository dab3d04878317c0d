/*
 * Runs posted jobs on one lazily started thread, with a mutex guarding the queue and the quit flag
 * and a condition variable waking the loop.
 */
#include "model/BackgroundLane.h"

#include <pthread.h>

BackgroundLane::BackgroundLane(const char* name) : m_name(name) {}

BackgroundLane::~BackgroundLane() {
    {
        std::lock_guard lock(m_lock);
        m_quit = true;
        m_jobs.clear();
    }
    m_wake.notify_all();
    // Not joinable when nothing was ever posted.
    if (m_thread.joinable()) m_thread.join();
}

void BackgroundLane::post(std::function<void()> job) {
    {
        std::lock_guard lock(m_lock);
        if (m_quit) return;
        m_jobs.push_back(std::move(job));
        if (!m_thread.joinable()) m_thread = std::thread([this] { run(); });
    }
    m_wake.notify_one();
}

void BackgroundLane::run() {
    ::pthread_setname_np(::pthread_self(), m_name);
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_lock);
            m_wake.wait(lock, [this] { return m_quit || !m_jobs.empty(); });
            if (m_quit) return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // Runs with the lock released, so post() never waits for a job and a job may post another.
        job();
    }
}
