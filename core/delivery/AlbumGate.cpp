/*
 * Collapses simultaneous requests for one name into a single call of `make`: the first caller
 * publishes a Flight in the map and runs `make` with the lock released, then stores the result
 * under the lock and wakes the waiters.
 */
#include "delivery/AlbumGate.h"

#include "records/CoreError.h"
#include "records/FlightRecorder.h"

std::optional<QString> AlbumGate::identifier(const QString& name, const Make& make) {
    std::unique_lock lock(m_lock);
    if (auto it = m_inFlight.find(name); it != m_inFlight.end()) {
        // The waiter keeps its own reference, because the maker erases the map entry before the
        // waiter wakes.
        const std::shared_ptr<Flight> flight = it->second;
        ++flight->waiters;
        m_finished.wait(lock, [&] { return flight->done; });
        return flight->result;
    }
    auto flight = std::make_shared<Flight>();
    m_inFlight.emplace(name, flight);
    lock.unlock();

    std::optional<QString> result;
    try {
        result = make(name);
    } catch (const std::exception& error) {
        const auto* core = dynamic_cast<const CoreError*>(&error);
        FlightRecorder::shared().record(
            QStringLiteral("photos-album-failed"),
            {{QStringLiteral("name"), name},
             {QStringLiteral("error"), core ? core->sentence() : QString::fromUtf8(error.what())}});
    }

    lock.lock();
    flight->result = result;
    flight->done = true;
    // Erased while the lock that covers `done` is still held, so a later caller starts a new
    // making.
    m_inFlight.erase(name);
    m_finished.notify_all();
    return result;
}

int AlbumGate::waiting(const QString& name) const {
    std::lock_guard lock(m_lock);
    const auto it = m_inFlight.find(name);
    return it == m_inFlight.end() ? 0 : it->second->waiters;
}
