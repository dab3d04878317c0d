/*
 * Hands each message to the sink a Scope has set, or else to syslog, with one mutex guarding the
 * sink between threads.
 */
#include "platform/SystemLog.h"

#include <mutex>

#include <syslog.h>

namespace SystemLog {
namespace {

std::mutex& lock() {
    static std::mutex mutex;
    return mutex;
}

Scope::Sink& sink() {
    static Scope::Sink current;
    return current;
}

} // namespace

void write(Level level, const QString& message) {
    {
        // The mutex is held while the sink runs and is not recursive, so a sink must not call
        // write() itself.
        const std::lock_guard hold(lock());
        if (sink()) {
            sink()(level, message);
            return;
        }
    }
    static std::once_flag opened;
    std::call_once(opened, [] { ::openlog("vantrel", LOG_PID, LOG_USER); });
    ::syslog(level == Level::error ? LOG_ERR : LOG_NOTICE, "%s", message.toUtf8().constData());
}

Scope::Scope(Sink replacement) {
    const std::lock_guard hold(lock());
    sink() = std::move(replacement);
}

Scope::~Scope() {
    const std::lock_guard hold(lock());
    sink() = nullptr;
}

} // namespace SystemLog
