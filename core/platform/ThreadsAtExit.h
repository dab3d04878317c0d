#pragma once

#include <functional>

// Threads that may outlast the call that started them, but never the process: each is counted until
// it ends, and the application ends them all, within a bound, before it exits, so that no thread of
// its own still runs while the objects it may use are being destroyed. Any thread may call these.
namespace ThreadsAtExit {

// Runs `work` on a thread of its own, counted until it ends. `stop` (optional) asks the work to end
// soon; end() calls it, on its caller's thread. False, and nothing runs, when no thread can be made.
bool start(std::function<void()> work, std::function<void()> stop = {});

// How many threads started by start() run now.
int running();

// Asks every thread started by start() that can be asked to stop, then waits until none runs, at
// most `patienceMs`. True when none runs then.
bool end(int patienceMs);

// How long the application waits at its exit for threads still running (one held up by a desktop
// service that does not answer ends with the process after it).
inline constexpr int exitPatienceMs = 1500;

} // namespace ThreadsAtExit
