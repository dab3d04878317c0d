#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

// The threads that destinations' work runs on: at most maxThreads, and at most linkUploads jobs of
// the Link lane (uploads, each holding a connection and the shot's file) at once. Jobs beyond either
// bound wait in order, holding no thread and no descriptor; a job whose time limit passes while it
// waits never runs (see Race::start). No job waits here for another job, so the bounds cannot
// deadlock: the time limits run on their own thread. A thread left idle for `idleSeconds` ends. The
// threads are among those the application's exit ends within its bound (ThreadsAtExit): the exit
// drops the jobs that have not started, an idle thread ends at once, and one still in a job ends
// with it, or with the process once the bound is over.
class RouterPool {
public:
    static constexpr int idleSeconds = 5;
    static constexpr int maxThreads = 32;
    static constexpr int linkUploads = 4;

    enum class Lane { general, link };

    static RouterPool& shared();

    void start(std::function<void()> job, Lane lane = Lane::general);

    // Threads alive now, how many of them wait for work, jobs waiting for a thread or a place in
    // their lane, and jobs of a lane running now.
    int threads() const;
    int idle() const;
    int queued() const;
    int running(Lane lane) const;

private:
    struct Job {
        std::function<void()> run;
        Lane lane;
    };

    RouterPool() = default;
    void work();
    // Drops the jobs not started and has every idle thread end: the application's exit.
    void end();
    bool hasRoom(Lane lane) const;
    int runnable() const;

    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    int m_threads = 0;
    int m_idle = 0;
    int m_linkRunning = 0;
    int m_running = 0;
    bool m_ending = false; // the application's exit asked the threads to end
};
