#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// One thread of the model's own for file work that must never hold up the main thread (sweeps of
// the kept copies, the photo library's access check): jobs run one at a time, in the order posted.
// The destructor lets the running job end, drops the ones still waiting and joins the thread.
class BackgroundLane {
public:
    explicit BackgroundLane(const char* name);
    ~BackgroundLane();
    BackgroundLane(const BackgroundLane&) = delete;
    BackgroundLane& operator=(const BackgroundLane&) = delete;

    void post(std::function<void()> job);

private:
    void run();

    const char* m_name;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_quit = false;
    std::thread m_thread; // started at the first job
};
