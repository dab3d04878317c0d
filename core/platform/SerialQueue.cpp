#include "platform/SerialQueue.h"

#include <pthread.h>

SerialQueue::~SerialQueue() {
    {
        std::lock_guard hold(m_lock);
        m_stopping = true;
        m_jobs.clear();
    }
    m_wake.notify_all();
    if (m_worker.joinable()) m_worker.join();
}

void SerialQueue::start(std::function<void()> job) {
    {
        std::lock_guard hold(m_lock);
        if (m_stopping) return;
        m_jobs.push_back(std::move(job));
        if (!m_worker.joinable()) m_worker = std::thread([this] { run(); });
    }
    m_wake.notify_one();
}

void SerialQueue::dropPending() {
    std::lock_guard hold(m_lock);
    m_jobs.clear();
}

void SerialQueue::run() {
    if (m_name) ::pthread_setname_np(::pthread_self(), m_name);
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock hold(m_lock);
            m_wake.wait(hold, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping) return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}
