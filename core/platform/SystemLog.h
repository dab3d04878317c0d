#pragma once

#include <QString>

#include <functional>

// The system log, through syslog(3) under the name "vantrel" with the user facility: where a
// problem goes that the event log cannot hold. A test puts its own sink in place with Scope and
// sees what would have gone to the log.
namespace SystemLog {

enum class Level { error, notice };

void write(Level level, const QString& message);

// While it lives, messages go to `sink` instead of syslog(3). Scopes do not nest.
class Scope {
public:
    using Sink = std::function<void(Level, const QString&)>;
    explicit Scope(Sink sink);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

} // namespace SystemLog
