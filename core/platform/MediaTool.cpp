#include "platform/MediaTool.h"

#include "platform/Clock.h"
#include "platform/Module.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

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

bool expired(qint64 deadlineMs, const std::atomic<bool>* stop) {
    return (stop && stop->load()) || Clock::bootTimeMs() >= deadlineMs;
}

QByteArray number(double value) {
    return QByteArray::number(value, 'g', 17);
}

// A whole number from the helper: digits only, at most `most`.
std::optional<qint64> whole(const QByteArray& text, qint64 most) {
    if (text.isEmpty() || text.size() > 12) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    const qint64 value = text.toLongLong();
    return value <= most ? std::optional<qint64>(value) : std::nullopt;
}

} // namespace

MediaTool::MediaTool() : MediaTool(QDir(Module::programFolder()).filePath(QStringLiteral("vantrel-media"))) {}

MediaTool::MediaTool(QString program) : m_program(std::move(program)) {}

MediaInfo::Facts MediaTool::measure(const QString& path, qint64 deadlineMs, const std::atomic<bool>* stop) {
    const std::optional<QByteArray> output = run(path, "measure", {}, 4096, deadlineMs, stop);
    if (!output) return {};
    return parseFacts(*output).value_or(Facts{});
}

std::optional<QImage> MediaTool::poster(const QString& path, double maxPixels, qint64 deadlineMs,
                                        const std::atomic<bool>* stop) {
    if (std::isnan(maxPixels)) maxPixels = 0;
    const std::optional<QByteArray> output =
        run(path, "poster", {number(maxPixels)}, posterLimit + 64, deadlineMs, stop);
    if (!output) return std::nullopt;
    return parsePoster(*output);
}

std::optional<MediaInfo::Facts> MediaTool::parseFacts(const QByteArray& output) {
    const QList<QByteArray> fields = output.trimmed().split(' ');
    if (fields.size() != 3) return std::nullopt;
    bool wide = false, high = false;
    const double width = fields[0].toDouble(&wide), height = fields[1].toDouble(&high);
    if (!wide || !high || !std::isfinite(width) || !std::isfinite(height) || width < 0 || height < 0)
        return std::nullopt;
    Facts facts;
    facts.size = QSizeF(width, height);
    if (fields[2] != "-") {
        bool ok = false;
        const double seconds = fields[2].toDouble(&ok);
        if (!ok || std::isnan(seconds)) return std::nullopt;
        facts.seconds = seconds;
    }
    return facts;
}

std::optional<QImage> MediaTool::parsePoster(const QByteArray& output) {
    const qsizetype lineEnd = output.indexOf('\n');
    if (lineEnd < 0 || lineEnd > 32) return std::nullopt;
    const QList<QByteArray> fields = output.left(lineEnd).split(' ');
    if (fields.size() != 2) return std::nullopt;
    const std::optional<qint64> width = whole(fields[0], 1 << 16), height = whole(fields[1], 1 << 16);
    if (!width || !height || *width < 1 || *height < 1) return std::nullopt;
    const qint64 bytes = *width * *height * 4;
    if (bytes > posterLimit || output.size() - lineEnd - 1 != bytes) return std::nullopt;
    QImage image(int(*width), int(*height), QImage::Format_RGB32);
    if (image.isNull()) return std::nullopt;
    const char* pixels = output.constData() + lineEnd + 1;
    const size_t row = size_t(*width) * 4;
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(image.scanLine(y), pixels + size_t(y) * row, row);
    return image;
}

std::optional<QByteArray> MediaTool::run(const QString& path, const QByteArray& command,
                                         QList<QByteArray> arguments, qint64 limit, qint64 deadlineMs,
                                         const std::atomic<bool>* stop) const {
    if (expired(deadlineMs, stop)) return std::nullopt;

    // Non-blocking so that a FIFO or device cannot hold the open; only regular files are read.
    const QByteArray native = QFile::encodeName(path);
    Descriptor file(::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;

    int pipeEnds[2] = {-1, -1};
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return std::nullopt;
    Descriptor out(pipeEnds[0]), in(pipeEnds[1]);

    // Fixed places for every argument; the file's name last, only as a hint for the probe.
    const QByteArray program = QFile::encodeName(m_program);
    const qsizetype slash = native.lastIndexOf('/');
    const QByteArray name = slash >= 0 ? native.mid(slash + 1) : native;
    arguments.prepend(QByteArray::number(deadlineMs));
    arguments.prepend(command);
    arguments.prepend(program);
    arguments.append(name);
    std::vector<char*> argv;
    for (QByteArray& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, file.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, in.get(), 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.constData(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    in.reset();
    file.reset();
    if (spawned != 0) return std::nullopt;

    // Read until the helper closes its output, the output grows past the limit, or time is up; then
    // wait, within the same time, for it to exit.
    Descriptor exited(int(::syscall(SYS_pidfd_open, pid, 0)));
    QByteArray output;
    // Without a process descriptor (an old kernel) the exit is awaited below without a limit.
    bool closed = false, gone = exited.get() < 0, overflow = false;
    char buffer[65536];
    while (!(closed && gone) && !overflow && !expired(deadlineMs, stop)) {
        const qint64 left = deadlineMs - Clock::bootTimeMs();
        pollfd ready[2] = {{closed ? -1 : out.get(), POLLIN, 0}, {gone ? -1 : exited.get(), POLLIN, 0}};
        const int waited = ::poll(ready, 2, int(std::clamp<qint64>(left, 1, stop ? stopCheckMs : 60'000)));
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
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return output;
}
