#pragma once

#include <QString>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

// Makes sure that shots arriving together find or create an album of one name once: the first
// caller for a name runs the making, every caller that comes while it runs waits for its result.
class AlbumGate {
public:
    // Finds or makes the album and gives its identifier, or nothing; may throw CoreError.
    using Make = std::function<std::optional<QString>(const QString& name)>;

    // The album's identifier from the running making for `name`, or from a new one. A making that
    // throws records "photos-album-failed" and gives nothing. The making runs to its end even when
    // the caller that started it has stopped waiting for other reasons.
    std::optional<QString> identifier(const QString& name, const Make& make);

    // How many callers wait for the running making for `name`.
    int waiting(const QString& name) const;

private:
    struct Flight {
        bool done = false;
        std::optional<QString> result;
        int waiters = 0;
    };

    mutable std::mutex m_lock;
    std::condition_variable m_finished;
    std::map<QString, std::shared_ptr<Flight>> m_inFlight;
};
