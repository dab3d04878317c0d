#pragma once

#include <functional>
#include <optional>

class CancelToken;

// Runs short pieces of work on the main thread (the clipboard lives there) for code running on a
// worker, and hands their result back to the worker.
namespace MainThread {

// True on the application's main thread, and whenever there is no application object.
bool isCurrent();

// Runs `work` on the main thread and waits until it has run. On the main thread (or without an
// application object) it runs at once. When `cancel` is cancelled before the main thread took the
// work up, the work is skipped and the call returns false at once; work already started is waited
// for. True when the work ran.
bool run(const std::function<void()>& work, const CancelToken* cancel = nullptr);

// Queues `work` to run later on the main thread's event loop, without waiting; dropped when there is
// no application object.
void post(std::function<void()> work);

// The same, handing back what the work gives; nothing when it was skipped.
template <class T>
std::optional<T> call(const std::function<T()>& work, const CancelToken* cancel = nullptr) {
    std::optional<T> result;
    run([&] { result = work(); }, cancel);
    return result;
}

} // namespace MainThread
