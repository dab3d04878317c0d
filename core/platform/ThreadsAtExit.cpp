/*
 * Keeps a count of detached threads and a way to stop them, so that the process can wait for them
 * at its end. start() registers a thread, and the thread removes itself when its work returns.
 * end() calls the registered stops, then waits for the count to reach zero.
 */
#include "platform/ThreadsAtExit.h"

#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace ThreadsAtExit {

namespace {

struct Threads {
    std::mutex lock;
    std::condition_variable over;
    std::map<quint64, std::function<void()>> stops; // of the threads that run and can be stopped
    quint64 next = 1;
    int running = 0;
};

// Never destroyed: a thread that ends after the process began its exit still finds it.
Threads& threads() {
    static Threads* all = new Threads;
    return *all;
}

} // namespace

bool start(std::function<void()> work, std::function<void()> stop) {
    Threads& all = threads();
    quint64 id = 0;
    {
        std::lock_guard lock(all.lock);
        // Registered before the thread exists, so end() cannot miss one that is just starting.
        id = all.next++;
        ++all.running;
        if (stop) all.stops.emplace(id, std::move(stop));
    }
    const auto ended = [&all, id] {
        std::lock_guard lock(all.lock);
        all.stops.erase(id);
        --all.running;
        all.over.notify_all();
    };
    try {
        std::thread([work = std::move(work), ended] {
            work();
            ended();
        }).detach();
    } catch (const std::system_error&) {
        // No thread will do it, so the registration is undone here.
        ended();
        return false;
    }
    return true;
}

int running() {
    Threads& all = threads();
    std::lock_guard lock(all.lock);
    return all.running;
}

bool end(int patienceMs) {
    Threads& all = threads();
    // Copied so that the stops run without the lock, which ending threads need too.
    std::vector<std::function<void()>> stops;
    {
        std::lock_guard lock(all.lock);
        for (const auto& [id, stop] : all.stops)
            stops.push_back(stop);
    }
    for (const std::function<void()>& stop : stops)
        stop();
    std::unique_lock lock(all.lock);
    return all.over.wait_for(lock, std::chrono::milliseconds(std::max(patienceMs, 0)),
                             [&all] { return all.running == 0; });
}

} // namespace ThreadsAtExit
