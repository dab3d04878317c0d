/*
 * Runs queued jobs one at a time on a thread that start() launches when none is running. Callers,
 * the worker loop in run() and the stop function given to ThreadsAtExit meet in one shared State,
 * whose mutex guards the flags and the job list. The single condition variable serves both waiting
 * sides: the worker waiting for work and the destructor waiting for the worker to leave. Jobs
 * themselves run with the mutex released.
 */
#include "platform/SerialQueue.h"

#include "platform/ThreadsAtExit.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include <pthread.h>

struct SerialQueue::State {
    const char* name = nullptr;
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool destroyed = false; // the queue is gone or going: nothing starts any more
    bool ending = false;    // the application's exit asked the thread to end
    bool running = false;   // the thread runs
};

SerialQueue::SerialQueue(const char* name) : m_state(std::make_shared<State>()) {
    m_state->name = name;
}

SerialQueue::~SerialQueue() {
    std::unique_lock hold(m_state->lock);
    m_state->destroyed = true;
    m_state->jobs.clear();
    m_state->wake.notify_all();
    // The wait releases the lock, which run() needs to finish and clear `running`; when no thread
    // runs it returns at once.
    m_state->wake.wait(hold, [this] { return !m_state->running; });
}

void SerialQueue::start(std::function<void()> job) {
    std::lock_guard hold(m_state->lock);
    if (m_state->destroyed) return;
    m_state->jobs.push_back(std::move(job));
    // A start() that comes after the exit's stop but before the worker wakes takes the stop back,
    // and the same thread carries on with this job.
    m_state->ending = false;
    if (m_state->running) {
        m_state->wake.notify_all();
        return;
    }
    m_state->running = true;
    const std::weak_ptr<State> stopped = m_state;
    const bool started = ThreadsAtExit::start([state = m_state] { run(state); },
                                              [stopped] {
                                                  const std::shared_ptr<State> state = stopped.lock();
                                                  if (!state) return;
                                                  std::lock_guard hold(state->lock);
                                                  state->ending = true;
                                                  state->jobs.clear();
                                                  state->wake.notify_all();
                                              });
    if (!started) {
        // Without a thread nobody would clear `running`, and the destructor would wait forever.
        m_state->running = false;
        m_state->jobs.clear();
    }
}

void SerialQueue::dropPending() {
    std::lock_guard hold(m_state->lock);
    m_state->jobs.clear();
}

void SerialQueue::run(const std::shared_ptr<State>& state) {
    if (state->name) ::pthread_setname_np(::pthread_self(), state->name);
    std::unique_lock hold(state->lock);
    for (;;) {
        state->wake.wait(hold, [&] { return state->destroyed || state->ending || !state->jobs.empty(); });
        if (state->destroyed || state->ending) break;
        std::function<void()> job = std::move(state->jobs.front());
        state->jobs.pop_front();
        hold.unlock();
        job();
        job = nullptr; // what the job held goes before the queue may
        hold.lock();
    }
    state->running = false;
    state->wake.notify_all();
}
