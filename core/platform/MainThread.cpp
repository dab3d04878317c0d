#include "platform/MainThread.h"

#include "records/Race.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace MainThread {

bool isCurrent() {
    const QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

bool run(const std::function<void()>& work, const CancelToken* cancel) {
    if (isCurrent()) {
        if (cancel && cancel->cancelled()) return false;
        work();
        return true;
    }

    enum class Phase { waiting, running, done, skipped };
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        Phase phase = Phase::waiting;
    };
    auto state = std::make_shared<State>();
    // The work is only reached while this call waits for it, so it is held by pointer.
    const std::function<void()>* job = &work;

    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [state, job] {
            {
                std::lock_guard lock(state->lock);
                if (state->phase == Phase::skipped) return;
                state->phase = Phase::running;
            }
            (*job)();
            std::lock_guard lock(state->lock);
            state->phase = Phase::done;
            state->changed.notify_all();
        },
        Qt::QueuedConnection);

    if (cancel) {
        // Adding a wake-up leaves the token's stop request as it is; the token is only handed out
        // read-only to the work it stops.
        const_cast<CancelToken*>(cancel)->onCancel([state] {
            std::lock_guard lock(state->lock);
            state->changed.notify_all();
        });
    }
    std::unique_lock lock(state->lock);
    state->changed.wait(lock, [&] {
        return state->phase == Phase::done ||
               (state->phase == Phase::waiting && cancel && cancel->cancelled());
    });
    if (state->phase == Phase::done) return true;
    state->phase = Phase::skipped;
    return false;
}

void post(std::function<void()> work) {
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

} // namespace MainThread
