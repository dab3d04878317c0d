#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <optional>

#include <sys/types.h>

// The one way the application starts another program: spawn() for a child that lives on its own
// (a long-running server of the clipboard, a new copy of the application), run() for a helper
// started for one job and stopped after it, whose standard input is `input` (or /dev/null when -1),
// whose standard output is read back and whose standard error goes to /dev/null. Every child starts
// with default signal handling, no blocked signals, this process's environment, and no descriptor
// but those it is given.
namespace ChildProgram {

// How a child started by spawn() is set up.
struct Setup {
    // The child's descriptors: each (source, target) pair gives the child a copy of this process's
    // `source` as its `target`. Standard input, output and error not named are /dev/null; no other
    // descriptor is inherited.
    QList<QPair<int, int>> descriptors;
    // The child leads a session, and so a process group, of its own: signals to this process's
    // group (a terminal's Ctrl+C) do not reach it, and it outlives this process.
    bool newSession = false;
    // A signal the child gets when this process ends, however it ends (also by SIGKILL), or when the
    // thread that started it ends first; 0 for none. Such a child belongs to this process's group.
    int parentDeathSignal = 0;
    // The folder the child starts in; this process's own when empty.
    QByteArray folder;
};

// Starts the program at `path` with `arguments` (its own name first), set up as `setup` says. 0 or
// the error number (as posix_spawn), with `pid` set when 0.
int spawn(pid_t* pid, const QByteArray& path, const QList<QByteArray>& arguments, const Setup& setup = {});

struct Ended {
    int exitCode = 0;  // the code it exited with
    QByteArray output; // what it printed
};

// Runs `program` with `arguments` (after the program's own name) and waits for it to exit. At most
// `limit` bytes of output are read; with `withErrors`, what it prints on its standard error is read
// with its output, as it comes. The child is killed, and nothing is returned, when the deadline
// (Clock::bootTimeMs()) passes, `stopped` turns true (looked at every 50 ms), the output grows past
// the limit, or it ends by a signal; nothing is returned too when it cannot be started.
std::optional<Ended> run(const QString& program, QList<QByteArray> arguments, int input, qint64 limit,
                         qint64 deadlineMs, const std::function<bool()>& stopped = {}, bool withErrors = false);

// Starts `program` with `arguments` (after the program's own name) in `folder` (this process's own
// when empty) to live on its own, as an editor or a mail program the person then uses: in a session
// of its own, its input and outputs on /dev/null, never waited for here (the children's watcher reaps
// it when it ends). False when it cannot be started.
bool startDetached(const QString& program, QList<QByteArray> arguments, const QByteArray& folder = {});

// How a child started by hear() answered within its patience.
struct Answer {
    enum class Kind {
        exited,     // it ended by itself: `exitCode`
        signalled,  // a signal ended it
        running,    // it still ran when the patience ran out (it goes on alone)
    };
    Kind kind = Kind::exited;
    int exitCode = 0;

    // Whether it took its job on: it ended with 0, or still runs what it started (an opener that runs
    // the application it opened until that closes).
    bool took() const { return kind == Kind::running || (kind == Kind::exited && exitCode == 0); }
};

// Starts `program` as startDetached() does and tells `heard` once how it answered: when it ends
// within `patienceMs`, how it ended, else that it still runs, at the latest once the patience is
// over. `heard` runs on the children's watcher's thread; it is not called once the watching has
// ended at the application's exit (ThreadsAtExit::end()). The child is reaped when it ends, either
// way. False, and `heard` is never called, when the program cannot be started.
bool hear(const QString& program, QList<QByteArray> arguments, int patienceMs, std::function<void(Answer)> heard,
          const QByteArray& folder = {});

// Has the children's watcher reap `pid`, a child started by spawn() that was not reaped yet and that
// nothing else waits for (one told to end): never waited for on the caller's thread.
void reap(pid_t pid);

// How many children the watcher waits for now (started by startDetached() or hear(), not yet ended),
// and whether its thread runs.
int watched();
bool watching();

} // namespace ChildProgram
