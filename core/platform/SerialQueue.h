#pragma once

#include <functional>
#include <memory>

// One worker thread owned by the component that makes it, running jobs one after another in the
// order they were started. The thread starts with the first job. Destroying the queue drops the
// jobs that have not started and waits for the running one, so a job must not wait for anything
// that only the destroying thread could give it. The thread is one of the application's threads
// that end at its exit (ThreadsAtExit): the exit drops the jobs not started, and the thread ends
// once the running one has; a job started after that starts the thread again.
class SerialQueue {
public:
    // `name` (a literal that outlives the queue) names the thread, as `top` and debuggers show it.
    explicit SerialQueue(const char* name = nullptr);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void start(std::function<void()> job);
    // Drops every job that has not started yet.
    void dropPending();

private:
    struct State;
    static void run(const std::shared_ptr<State>& state);

    // Shared with the thread and with the exit's stop, either of which may outlast the queue.
    std::shared_ptr<State> m_state;
};
