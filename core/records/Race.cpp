/*
 * Keeps callbacks ordered by boot time and runs each one when its time comes. at() queues an entry
 * and starts watch() on a thread if none runs; watch() takes the earliest entry, or sleeps until
 * it is due or m_changed is signalled. m_lock guards the queue and both flags, and is released
 * while a callback runs.
 */
#include "records/Race.h"

namespace Race {

Deadlines& Deadlines::shared() {
    // Never destroyed: a thread that ends after the process began its exit still finds it.
    static Deadlines* deadlines = new Deadlines;
    return *deadlines;
}

quint64 Deadlines::at(qint64 bootMs, std::function<void()> expired) {
    std::lock_guard lock(m_lock);
    const quint64 id = m_next++;
    m_waiting.emplace(bootMs, std::make_pair(id, std::move(expired)));
    m_ending = false;
    if (!m_watching) {
        m_watching = true;
        const bool started = ThreadsAtExit::start([this] { watch(); },
                                                  [this] {
                                                      std::lock_guard lock(m_lock);
                                                      m_ending = true;
                                                      m_changed.notify_all();
                                                  });
        // The entry stays queued, and the next at() tries to start a thread again.
        if (!started) m_watching = false;
    }
    m_changed.notify_all();
    return id;
}

// Searches by id because the map is keyed by time; an id already taken out by watch() is simply
// not found.
void Deadlines::cancel(quint64 id) {
    std::lock_guard lock(m_lock);
    for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
        if (it->second.first == id) {
            m_waiting.erase(it);
            return;
        }
    }
}

int Deadlines::pending() const {
    std::lock_guard lock(m_lock);
    return int(m_waiting.size());
}

void Deadlines::watch() {
    std::unique_lock lock(m_lock);
    for (;;) {
        if (m_ending) {
            std::multimap<qint64, std::pair<quint64, std::function<void()>>> dropped;
            dropped.swap(m_waiting);
            m_watching = false;
            lock.unlock();
            return; // `dropped` goes without the lock held
        }
        if (m_waiting.empty()) {
            // Cleared under the same lock as the emptiness check, so a concurrent at() cannot rely
            // on a thread that is leaving.
            m_watching = false;
            return;
        }
        const qint64 now = Clock::bootTimeMs();
        const auto first = m_waiting.begin();
        if (first->first <= now) {
            // Moved out and erased before unlocking, since the callback may itself call at() or
            // cancel().
            std::function<void()> expired = std::move(first->second.second);
            m_waiting.erase(first);
            lock.unlock();
            expired();
            lock.lock();
            continue;
        }
        // A deadline 2500 ms away is waited for in steps of about 1000, 1000 and 500 ms.
        m_changed.wait_for(lock, std::chrono::milliseconds(std::min<qint64>(first->first - now, 1000)));
    }
}

} // namespace Race
