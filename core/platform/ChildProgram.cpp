#include "platform/ChildProgram.h"

#include "platform/Clock.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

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

// The argument vector of a program at `path`: the path, then `arguments` (which it points into,
// and which must outlive it), then the closing null.
std::vector<char*> argumentVector(const QByteArray& path, QList<QByteArray>& arguments) {
    arguments.prepend(path);
    std::vector<char*> argv;
    for (QByteArray& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    return argv;
}

} // namespace

namespace ChildProgram {

int spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions, char* const argv[]) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int spawned = ::posix_spawn(pid, path, actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    return spawned;
}

std::optional<Ended> run(const QString& program, QList<QByteArray> arguments, int input, qint64 limit,
                         qint64 deadlineMs, const std::function<bool()>& stopped) {
    const auto expired = [&] { return (stopped && stopped()) || Clock::bootTimeMs() >= deadlineMs; };
    if (expired()) return std::nullopt;

    int pipeEnds[2] = {-1, -1};
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return std::nullopt;
    Descriptor out(pipeEnds[0]), in(pipeEnds[1]);

    const QByteArray path = QFile::encodeName(program);
    std::vector<char*> argv = argumentVector(path, arguments);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0)
        posix_spawn_file_actions_adddup2(&actions, input, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, in.get(), 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = spawn(&pid, path.constData(), &actions, argv.data());
    posix_spawn_file_actions_destroy(&actions);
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

std::optional<int> exitCode(const QString& program, QList<QByteArray> arguments) {
    const QByteArray path = QFile::encodeName(program);
    std::vector<char*> argv = argumentVector(path, arguments);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    const int spawned = spawn(&pid, path.constData(), &actions, argv.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return std::nullopt;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return std::nullopt;
    if (!WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
}

} // namespace ChildProgram
