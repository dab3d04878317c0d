#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// A gate that threads wait at until the test opens it. Waits are bounded by a generous deadline so
// that a fault fails the test instead of hanging it.
class Latch {
public:
    void open() {
        std::lock_guard lock(m_lock);
        m_open = true;
        m_changed.notify_all();
    }
    // True once open; false when the deadline passed first.
    bool wait(std::chrono::milliseconds deadline = std::chrono::minutes(2)) {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, deadline, [this] { return m_open; });
    }
    bool isOpen() {
        std::lock_guard lock(m_lock);
        return m_open;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
};
