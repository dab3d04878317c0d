#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// One worker thread owned by the component that makes it, running jobs one after another in the
// order they were started. The thread starts with the first job. Destroying the queue drops the
// jobs that have not started and waits for the running one, so a job must not wait for anything
// that only the destroying thread could give it.
class SerialQueue {
public:
    // `name` (a literal that outlives the queue) names the thread, as `top` and debuggers show it.
    explicit SerialQueue(const char* name = nullptr) : m_name(name) {}
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void start(std::function<void()> job);
    // Drops every job that has not started yet.
    void dropPending();

private:
    void run();

    const char* m_name;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::thread m_worker;
};
