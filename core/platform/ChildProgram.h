#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

#include <spawn.h>

// A helper program started for one job and stopped after it: its standard input is `input` (or
// /dev/null when -1), its standard output is read back, its standard error goes to /dev/null. The
// child starts with default signal handling and no blocked signals, and inherits no descriptor
// but those three.
namespace ChildProgram {

// posix_spawn of `path` with `actions`, the child given default handling of every signal and no
// blocked signal, and this process's environment. 0 or the error number, as posix_spawn.
int spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions, char* const argv[]);

struct Ended {
    int exitCode = 0;  // the code it exited with
    QByteArray output; // what it printed
};

// Runs `program` with `arguments` (after the program's own name) and waits for it to exit. At most
// `limit` bytes of output are read. The child is killed, and nothing is returned, when the deadline
// (Clock::bootTimeMs()) passes, `stopped` turns true (looked at every 50 ms), the output grows past
// the limit, or it ends by a signal; nothing is returned too when it cannot be started.
std::optional<Ended> run(const QString& program, QList<QByteArray> arguments, int input, qint64 limit,
                         qint64 deadlineMs, const std::function<bool()>& stopped = {});

// Runs `program` with `arguments`, its input and outputs on /dev/null and no descriptor of ours
// beyond them, and waits for it to exit, however long it runs (an opener that runs the application
// it opened until that closes). Its exit code; nothing when it cannot be started or ends by a signal.
// Blocks: never on the main thread.
std::optional<int> exitCode(const QString& program, QList<QByteArray> arguments);

} // namespace ChildProgram
