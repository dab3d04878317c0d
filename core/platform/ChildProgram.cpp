#include "platform/ChildProgram.h"

#include "platform/Clock.h"
#include "platform/ThreadsAtExit.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <utility>
#include <vector>

extern char** environ;

namespace {

// How often a wait looks at the stop flag, which has no way to wake it.
constexpr int stopCheckMs = 50;

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    void reset(int fd = -1) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

} // namespace

namespace ChildProgram {
namespace {

// The descriptors the child is given, copied above every target first, so that setting one target
// never overwrites the source of another; closed on exec, and here when they go.
class Sources {
public:
    explicit Sources(const QList<QPair<int, int>>& descriptors) {
        int highest = 2;
        for (const auto& [source, target] : descriptors)
            highest = std::max(highest, target);
        for (const auto& [source, target] : descriptors) {
            const int copy = ::fcntl(source, F_DUPFD_CLOEXEC, highest + 1);
            if (copy < 0) m_error = errno;
            m_pairs.push_back({copy, target});
        }
        m_firstFree = highest + 1;
    }
    ~Sources() {
        for (const auto& [copy, target] : m_pairs)
            if (copy >= 0) ::close(copy);
    }
    Sources(const Sources&) = delete;
    Sources& operator=(const Sources&) = delete;

    int error() const { return m_error; }
    const std::vector<std::pair<int, int>>& pairs() const { return m_pairs; }
    bool names(int target) const {
        return std::any_of(m_pairs.begin(), m_pairs.end(), [target](const auto& pair) { return pair.second == target; });
    }
    // The first descriptor above every target: the child closes it and all above.
    int firstFree() const { return m_firstFree; }

private:
    std::vector<std::pair<int, int>> m_pairs;
    int m_firstFree = 3;
    int m_error = 0;
};

int spawnWithActions(pid_t* pid, const char* path, char* const argv[], const Sources& sources, const Setup& setup) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!setup.folder.isEmpty()) posix_spawn_file_actions_addchdir_np(&actions, setup.folder.constData());
    for (const auto& [copy, target] : sources.pairs())
        posix_spawn_file_actions_adddup2(&actions, copy, target);
    for (int target = 0; target < 3; ++target)
        if (!sources.names(target))
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
    // Every other descriptor is closed (one that is not open is passed over).
    for (int target = 3; target < sources.firstFree(); ++target)
        if (!sources.names(target)) posix_spawn_file_actions_addclose(&actions, target);
    posix_spawn_file_actions_addclosefrom_np(&actions, sources.firstFree());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (setup.newSession) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attributes, flags);
    const int spawned = ::posix_spawn(pid, path, &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return spawned;
}

// fork and exec, for what posix_spawn cannot set up: the parent-death signal. Between the two the
// child calls only what is safe after a fork in a process with threads, and it takes no signal
// handler of ours along: signals stay blocked until their handling is the default.
int spawnForked(pid_t* pid, const char* path, char* const argv[], const Sources& sources, const Setup& setup) {
    // How exec failed, told over a pipe that is closed on exec; above every target, so that setting
    // the child's descriptors never closes it.
    int report[2] = {-1, -1};
    if (::pipe2(report, O_CLOEXEC) != 0) return errno;
    for (int& end : report) {
        const int above = ::fcntl(end, F_DUPFD_CLOEXEC, sources.firstFree());
        ::close(end);
        end = above;
    }
    if (report[0] < 0 || report[1] < 0) {
        const int error = errno;
        for (int end : report)
            if (end >= 0) ::close(end);
        return error;
    }
    const pid_t parent = ::getpid();
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t child = ::fork();
    if (child == 0) {
        int failed = 0;
        ::prctl(PR_SET_PDEATHSIG, setup.parentDeathSignal);
        // The parent may have ended before the signal was asked for.
        if (::getppid() != parent) ::_exit(127);
        if (setup.newSession && ::setsid() < 0) failed = errno;
        if (!failed && !setup.folder.isEmpty() && ::chdir(setup.folder.constData()) < 0) failed = errno;
        for (const auto& [copy, target] : sources.pairs())
            if (!failed && ::dup2(copy, target) < 0) failed = errno;
        for (int target = 0; target < 3 && !failed; ++target) {
            if (sources.names(target)) continue;
            const int null = ::open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
            if (null < 0 || ::dup2(null, target) < 0) failed = errno;
            if (null > 2) ::close(null);
        }
        for (int target = 3; target < sources.firstFree() && !failed; ++target)
            if (!sources.names(target)) ::close(target);
        if (!failed) {
            // Every other descriptor ends with the exec, the report pipe among them (a kernel without
            // this leaves them to their own close-on-exec marks).
            constexpr unsigned closeOnExec = 1U << 2; // CLOSE_RANGE_CLOEXEC
            ::syscall(SYS_close_range, unsigned(sources.firstFree()), ~0U, closeOnExec);
            struct sigaction standard {};
            standard.sa_handler = SIG_DFL;
            // The C library keeps a few signals for itself and will not change them (make, for one,
            // leaves them ignored for its children); they are set back through the kernel itself. Its
            // form of the action with the default handler and no flags is all zeros on every
            // architecture, and the mask is the kernel's own size.
            const unsigned char kernelDefault[64] = {};
            constexpr long kernelMaskBytes = 8;
            for (int signal = 1; signal < NSIG; ++signal)
                if (::sigaction(signal, &standard, nullptr) != 0)
                    ::syscall(SYS_rt_sigaction, signal, kernelDefault, nullptr, kernelMaskBytes);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execve(path, argv, environ);
            failed = errno;
        }
        while (::write(report[1], &failed, sizeof failed) < 0 && errno == EINTR) {
        }
        ::_exit(127);
    }
    const int forkError = child < 0 ? errno : 0;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::close(report[1]);
    if (child < 0) {
        ::close(report[0]);
        return forkError;
    }
    // Nothing to read once the program runs: the pipe closed on exec.
    int failed = 0;
    ssize_t got;
    while ((got = ::read(report[0], &failed, sizeof failed)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (got == ssize_t(sizeof failed) && failed != 0) {
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        return failed;
    }
    *pid = child;
    return 0;
}

} // namespace

int spawn(pid_t* pid, const QByteArray& path, const QList<QByteArray>& arguments, const Setup& setup) {
    QList<QByteArray> words = arguments;
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const Sources sources(setup.descriptors);
    if (sources.error() != 0) return sources.error();
    if (setup.parentDeathSignal != 0) return spawnForked(pid, path.constData(), argv.data(), sources, setup);
    return spawnWithActions(pid, path.constData(), argv.data(), sources, setup);
}

std::optional<Ended> run(const QString& program, QList<QByteArray> arguments, int input, qint64 limit,
                         qint64 deadlineMs, const std::function<bool()>& stopped, bool withErrors) {
    const auto expired = [&] { return (stopped && stopped()) || Clock::bootTimeMs() >= deadlineMs; };
    if (expired()) return std::nullopt;

    int pipeEnds[2] = {-1, -1};
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return std::nullopt;
    Descriptor out(pipeEnds[0]), in(pipeEnds[1]);

    const QByteArray path = QFile::encodeName(program);
    arguments.prepend(path);
    Setup setup;
    if (input >= 0) setup.descriptors.append({input, 0});
    setup.descriptors.append({in.get(), 1});
    if (withErrors) setup.descriptors.append({in.get(), 2});
    pid_t pid = -1;
    const int spawned = spawn(&pid, path, arguments, setup);
    in.reset();
    if (spawned != 0) return std::nullopt;

    // Read until the helper closes its output, the output grows past the limit, or time is up; then
    // wait, within the same time, for it to exit.
    Descriptor exited(int(::syscall(SYS_pidfd_open, pid, 0)));
    QByteArray output;
    // Without a process descriptor (an old kernel) the exit is awaited below without a limit.
    bool closed = false, gone = exited.get() < 0, overflow = false;
    char buffer[65536];
    while (!(closed && gone) && !overflow && !expired()) {
        const qint64 left = deadlineMs - Clock::bootTimeMs();
        pollfd ready[2] = {{closed ? -1 : out.get(), POLLIN, 0}, {gone ? -1 : exited.get(), POLLIN, 0}};
        const int waited = ::poll(ready, 2, int(std::clamp<qint64>(left, 1, stopped ? stopCheckMs : 60'000)));
        if (waited < 0 && errno != EINTR) break;
        if (waited <= 0) continue;
        if (ready[1].revents) gone = true;
        if (!ready[0].revents) continue;
        const ssize_t n = ::read(out.get(), buffer, sizeof buffer);
        if (n > 0) {
            overflow = output.size() + n > limit;
            if (!overflow) output.append(buffer, n);
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            closed = true;
        }
    }
    const bool ended = closed && gone;
    out.reset();

    // The child is ours and not yet reaped, so its id cannot have been reused.
    if (!ended) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!ended || !WIFEXITED(status)) return std::nullopt;
    return Ended{WEXITSTATUS(status), output};
}

namespace {

// The one thread that waits for the children that live on their own (startDetached(), hear()): it
// reaps each one when it ends and tells a caller who waits for an answer how the child answered,
// within its patience. The thread runs while there are children to wait for; it ends when there are
// none, and at the application's exit (ThreadsAtExit), leaving a child that still runs to the system,
// which reaps it once this process is gone. Never destroyed: the thread may outlast main().
class Watcher {
public:
    static Watcher& shared() {
        static Watcher* watcher = new Watcher;
        return *watcher;
    }

    // Watches `pid` (this process's child, not yet reaped); `heard` (optional) hears its answer by
    // `answerByMs` (Clock::bootTimeMs()).
    void watch(pid_t pid, qint64 answerByMs, std::function<void(Answer)> heard) {
        Watched child{pid, int(::syscall(SYS_pidfd_open, pid, 0)), answerByMs, std::move(heard)};
        std::lock_guard lock(m_lock);
        m_watched.push_back(std::move(child));
        if (m_running) {
            wake();
            return;
        }
        m_running = true;
        m_stopping = false;
        if (!ThreadsAtExit::start([this] { run(); }, [this] { stop(); })) m_running = false;
    }

    int watched() {
        std::lock_guard lock(m_lock);
        return int(m_watched.size());
    }
    bool running() {
        std::lock_guard lock(m_lock);
        return m_running;
    }

private:
    struct Watched {
        pid_t pid;
        int pidfd; // -1 where the kernel gives none: looked at every pollMs instead
        qint64 answerBy;
        std::function<void(Answer)> heard;
    };

    static constexpr int pollMs = 100;

    Watcher() : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    // Under m_lock.
    void wake() {
        const quint64 one = 1;
        if (m_wake >= 0) (void)!::write(m_wake, &one, sizeof one);
    }

    void stop() {
        std::lock_guard lock(m_lock);
        m_stopping = true;
        // Nobody hears any more: the application that asked is ending.
        for (Watched& child : m_watched)
            child.heard = {};
        wake();
    }

    void run() {
        std::vector<pollfd> ready;
        for (;;) {
            std::vector<std::pair<std::function<void(Answer)>, Answer>> answers;
            bool ending = false;
            int waitMs = -1;
            {
                std::lock_guard lock(m_lock);
                if (m_wake >= 0) {
                    quint64 count = 0;
                    (void)!::read(m_wake, &count, sizeof count);
                }
                const qint64 now = Clock::bootTimeMs();
                for (auto it = m_watched.begin(); it != m_watched.end();) {
                    int status = 0;
                    const pid_t got = ::waitpid(it->pid, &status, WNOHANG);
                    // One that is no longer this process's child (reaped elsewhere) is gone too.
                    if (got == it->pid || (got < 0 && errno == ECHILD)) {
                        if (it->heard)
                            answers.emplace_back(std::move(it->heard),
                                                 got == it->pid && WIFEXITED(status)
                                                     ? Answer{Answer::Kind::exited, WEXITSTATUS(status)}
                                                     : Answer{Answer::Kind::signalled, 0});
                        if (it->pidfd >= 0) ::close(it->pidfd);
                        it = m_watched.erase(it);
                        continue;
                    }
                    if (it->heard && now >= it->answerBy)
                        answers.emplace_back(std::exchange(it->heard, {}), Answer{Answer::Kind::running, 0});
                    ++it;
                }
                ending = m_stopping || m_watched.empty();
                if (ending) {
                    m_running = false;
                } else {
                    ready.assign(1, pollfd{m_wake, POLLIN, 0});
                    const auto atMost = [&waitMs](qint64 ms) {
                        const int bounded = int(std::clamp<qint64>(ms, 0, 60'000));
                        waitMs = waitMs < 0 ? bounded : std::min(waitMs, bounded);
                    };
                    if (m_wake < 0) atMost(pollMs);
                    for (const Watched& child : m_watched) {
                        if (child.pidfd >= 0)
                            ready.push_back(pollfd{child.pidfd, POLLIN, 0});
                        else
                            atMost(pollMs);
                        if (child.heard) atMost(child.answerBy - now);
                    }
                }
            }
            for (auto& [heard, answer] : answers)
                heard(answer);
            if (ending) return;
            while (::poll(ready.data(), nfds_t(ready.size()), waitMs) < 0 && errno == EINTR) {
            }
        }
    }

    std::mutex m_lock;
    std::vector<Watched> m_watched; // guarded by m_lock, as are the flags
    bool m_running = false;         // the thread runs
    bool m_stopping = false;        // the thread was asked to end
    const int m_wake;               // an event counter that wakes the thread
};

// Starts `program` with `arguments` in a session of its own; 0 when it runs.
pid_t startAlone(const QString& program, QList<QByteArray> arguments, const QByteArray& folder) {
    const QByteArray path = QFile::encodeName(program);
    arguments.prepend(path);
    Setup setup;
    setup.newSession = true;
    setup.folder = folder;
    pid_t pid = -1;
    return spawn(&pid, path, arguments, setup) == 0 ? pid : 0;
}

} // namespace

bool startDetached(const QString& program, QList<QByteArray> arguments, const QByteArray& folder) {
    const pid_t pid = startAlone(program, std::move(arguments), folder);
    if (pid <= 0) return false;
    Watcher::shared().watch(pid, 0, {});
    return true;
}

bool hear(const QString& program, QList<QByteArray> arguments, int patienceMs, std::function<void(Answer)> heard,
          const QByteArray& folder) {
    const pid_t pid = startAlone(program, std::move(arguments), folder);
    if (pid <= 0) return false;
    Watcher::shared().watch(pid, Clock::bootTimeMs() + std::max(patienceMs, 0), std::move(heard));
    return true;
}

void reap(pid_t pid) {
    if (pid > 0) Watcher::shared().watch(pid, 0, {});
}

int watched() { return Watcher::shared().watched(); }

bool watching() { return Watcher::shared().running(); }

} // namespace ChildProgram
