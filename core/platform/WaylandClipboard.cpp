#include "platform/WaylandClipboard.h"

#include "platform/ChildProgram.h"
#include "platform/Clock.h"
#include "platform/LazyLibrary.h"
#include "platform/ThreadsAtExit.h"

#include <QCoreApplication>
#include <QPointer>
#include <QFile>
#include <QStandardPaths>
#include <QVersionNumber>

#include <wayland-client-core.h>
#include <wayland-client-protocol.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>


namespace {

// How long a copy may take to appear on the Wayland clipboard once wl-copy runs; the pauses between
// looks grow from the first to the last.
constexpr qint64 takeLimitMs = 10'000;
constexpr int firstPauseMs = 10;
constexpr int lastPauseMs = 200;
// What wl-paste may print when it lists the types or reads back a copy, beyond the copy's own bytes.
constexpr qint64 listLimit = 64 * 1024;
// How long a replaced or cleared wl-copy is given to end by itself.
constexpr int retireWaitMs = 2'000;

const QByteArray wlrManager = "zwlr_data_control_manager_v1";
const QByteArray extManager = "ext_data_control_manager_v1";

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// An anonymous file holding `bytes`, read from its start; -1 when it cannot be made.
int memoryFile(const QByteArray& bytes) {
    const int fd = ::memfd_create("vantrel-clipboard", MFD_CLOEXEC);
    if (fd < 0) return -1;
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        written += n;
    }
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

QByteArray readAll(int fd, qint64 limit) {
    QByteArray all;
    ::lseek(fd, 0, SEEK_SET);
    char buffer[4096];
    while (all.size() < limit) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        all.append(buffer, n);
    }
    return all.left(limit);
}

QString tool(const char* name) { return QStandardPaths::findExecutable(QString::fromLatin1(name)); }

// wl-copy speaks the ext-data-control protocol from version 2.2 on; before, only the wlr one.
bool copierSpeaksExt(const QString& copier) {
    const std::optional<ChildProgram::Ended> ended =
        ChildProgram::run(copier, {"--version"}, -1, listLimit, Clock::bootTimeMs() + takeLimitMs);
    if (!ended || ended->exitCode != 0) return false;
    const QList<QByteArray> words = ended->output.split('\n').value(0).split(' ');
    return QVersionNumber::fromString(QString::fromLatin1(words.value(1))) >= QVersionNumber(2, 2);
}

void post(QObject* context, std::function<void()> work) {
    QObject* target = context ? context : QCoreApplication::instance();
    if (!target) return;
    QMetaObject::invokeMethod(target, std::move(work), Qt::QueuedConnection);
}

} // namespace

struct WaylandClipboard::Job {
    QString type;
    std::function<QByteArray()> make;
    quint64 generation = 0;
    QPointer<QObject> context;
    std::function<void(Outcome)> done;
};

WaylandClipboard::WaylandClipboard() = default;

WaylandClipboard::~WaylandClipboard() {
    end();
    waitUntilEnded();
}

QString WaylandClipboard::missingToolSentence() {
    return QStringLiteral("Wayland programs cannot get the copy: wl-copy and wl-paste (wl-clipboard) are "
                          "not installed.");
}

QString WaylandClipboard::refusedSentence(const QString& message) {
    if (message.isEmpty()) return QStringLiteral("The Wayland clipboard refused the copy.");
    return QStringLiteral("The Wayland clipboard refused the copy (wl-copy: %1).").arg(message);
}

QString WaylandClipboard::notTakenSentence() {
    return QStringLiteral("The Wayland clipboard did not take the copy: another program's contents "
                          "stayed there.");
}

QString WaylandClipboard::chosenType(const QStringList& types) {
    for (const char* type : {"image/png", "text/uri-list", "text/plain"})
        if (types.contains(QLatin1String(type))) return QLatin1String(type);
    return types.value(0);
}

std::optional<QList<QByteArray>> WaylandClipboard::dataControlGlobals(const QByteArray& display) {
    // Opened only here, on the first look: an X11 application never maps it otherwise.
    static LazyLibrary library("libwayland-client.so.0");
    static const auto connect = library.function<decltype(::wl_display_connect)>("wl_display_connect");
    static const auto disconnect = library.function<decltype(::wl_display_disconnect)>("wl_display_disconnect");
    static const auto roundtrip = library.function<decltype(::wl_display_roundtrip)>("wl_display_roundtrip");
    static const auto marshal = library.function<decltype(::wl_proxy_marshal_flags)>("wl_proxy_marshal_flags");
    static const auto listen = library.function<decltype(::wl_proxy_add_listener)>("wl_proxy_add_listener");
    static const auto version = library.function<decltype(::wl_proxy_get_version)>("wl_proxy_get_version");
    static const auto destroy = library.function<decltype(::wl_proxy_destroy)>("wl_proxy_destroy");
    static const auto* registryInterface = static_cast<const wl_interface*>(library.symbol("wl_registry_interface"));
    if (!connect || !disconnect || !roundtrip || !marshal || !listen || !version || !destroy || !registryInterface)
        return std::nullopt;

    wl_display* connection = connect(display.isEmpty() ? nullptr : display.constData());
    if (!connection) return std::nullopt;
    auto* displayProxy = reinterpret_cast<wl_proxy*>(connection);
    wl_proxy* registry =
        marshal(displayProxy, WL_DISPLAY_GET_REGISTRY, registryInterface, version(displayProxy), 0, nullptr);
    if (!registry) {
        disconnect(connection);
        return std::nullopt;
    }
    static const wl_registry_listener listener{
        [](void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
            const QByteArray name(interface);
            if (name == wlrManager || name == extManager) static_cast<QList<QByteArray>*>(data)->append(name);
        },
        [](void*, wl_registry*, uint32_t) {},
    };
    QList<QByteArray> found;
    listen(registry, reinterpret_cast<void (**)(void)>(const_cast<wl_registry_listener*>(&listener)), &found);
    const int answered = roundtrip(connection);
    destroy(registry);
    disconnect(connection);
    if (answered < 0) return std::nullopt;
    return found;
}

void WaylandClipboard::offer(const QString& type, std::function<QByteArray()> make, QObject* context,
                             std::function<void(Outcome)> done) {
    Job job;
    job.context = context;
    job.type = type;
    job.make = std::move(make);
    job.done = std::move(done);
    {
        std::lock_guard lock(m_lock);
        if (m_ended) return;
        job.generation = ++m_generation;
    }
    m_queue.start([this, job = std::move(job)] { this->make(job); });
}

void WaylandClipboard::end() {
    {
        std::lock_guard lock(m_lock);
        m_ended = true;
        ++m_generation;
    }
    m_queue.dropPending();
    // Clearing and waiting for the serving process take a moment: on a thread of their own, never
    // the caller's (the main thread at the application's quit). Should the process end first, the
    // serving process ends with it all the same (its parent-death signal).
    const pid_t serving = takeServing();
    if (serving <= 0) return;
    {
        std::lock_guard lock(m_ends->lock);
        ++m_ends->running;
    }
    // It holds nothing of this object: one still running when the wait for it ends goes on alone,
    // and the application waits for it within its own bound before it exits (ThreadsAtExit).
    const auto ended = [ends = m_ends] {
        std::lock_guard lock(ends->lock);
        --ends->running;
        ends->over.notify_all();
    };
    if (!ThreadsAtExit::start([serving, ended] {
            stop(serving);
            ended();
        }))
        ended();
}

bool WaylandClipboard::waitUntilEnded(int patienceMs) {
    std::unique_lock lock(m_ends->lock);
    return m_ends->over.wait_for(lock, std::chrono::milliseconds(patienceMs),
                                 [this] { return m_ends->running == 0; });
}

bool WaylandClipboard::holdsNewest() {
    std::lock_guard lock(m_lock);
    if (m_ended || m_serving <= 0 || m_servingGeneration != m_generation) return false;
    // Looked at without reaping it: the reaping stays with the thread that serves.
    siginfo_t info{};
    if (::waitid(P_PID, id_t(m_serving), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    return info.si_pid == 0;
}

bool WaylandClipboard::usable() {
    if (!m_usable) {
        m_usable = false;
        const QByteArray display = qgetenv("WAYLAND_DISPLAY");
        if (!display.isEmpty()) {
            const std::optional<QList<QByteArray>> globals = dataControlGlobals(display);
            if (globals && globals->contains(wlrManager)) {
                m_usable = true;
            } else if (globals && globals->contains(extManager)) {
                const QString copier = tool("wl-copy");
                m_usable = !copier.isEmpty() && copierSpeaksExt(copier);
            }
        }
    }
    return *m_usable;
}

pid_t WaylandClipboard::takeServing() {
    std::lock_guard lock(m_lock);
    return std::exchange(m_serving, -1);
}

void WaylandClipboard::retire(pid_t old, int waitMs) {
    if (old <= 0) return;
    // Ours and not yet reaped (only the holder of the number reaps it), so the number still names
    // it. It ends by itself, removing its buffer, when another copy takes the Wayland clipboard from
    // it; killed, it would leave that buffer behind in /tmp.
    const Descriptor exited(int(::syscall(SYS_pidfd_open, old, 0)));
    if (exited.get() >= 0) {
        pollfd ready{exited.get(), POLLIN, 0};
        while (::poll(&ready, 1, waitMs) < 0 && errno == EINTR) {
        }
    }
    int status = 0;
    if (::waitpid(old, &status, WNOHANG) == old) return;
    ::kill(old, SIGTERM);
    if (exited.get() >= 0) {
        pollfd ready{exited.get(), POLLIN, 0};
        while (::poll(&ready, 1, waitMs) < 0 && errno == EINTR) {
        }
    }
    if (::waitpid(old, &status, WNOHANG) == old) return;
    // A wl-copy that does not end when told is ended all the same, never waited for without end.
    ::kill(old, SIGKILL);
    while (::waitpid(old, &status, 0) < 0 && errno == EINTR) {
    }
}

void WaylandClipboard::stopServing() { stop(takeServing()); }

void WaylandClipboard::stop(pid_t serving) {
    if (serving <= 0) return;
    int status = 0;
    if (::waitpid(serving, &status, WNOHANG) == serving) return; // another copy replaced it already
    // Cleared, the Wayland clipboard takes our copy from wl-copy, which then ends cleanly.
    const QString copier = tool("wl-copy");
    if (!copier.isEmpty())
        ChildProgram::run(copier, {"--clear"}, -1, listLimit, Clock::bootTimeMs() + retireWaitMs);
    retire(serving, retireWaitMs);
}

// Waits at most `waitMs` for the serving wl-copy `pid` to exit; true when it did and is reaped
// here. False too when it is no longer this thread's to reap (end() or a newer offer stopped it).
bool WaylandClipboard::reaped(pid_t pid, int pidfd, int waitMs) {
    if (pidfd >= 0) {
        pollfd ready{pidfd, POLLIN, 0};
        while (::poll(&ready, 1, waitMs) < 0 && errno == EINTR) {
        }
    } else if (waitMs > 0) {
        ::usleep(useconds_t(waitMs) * 1000);
    }
    std::lock_guard lock(m_lock);
    if (m_serving != pid) return false;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != pid) return false;
    m_serving = -1;
    return true;
}

void WaylandClipboard::make(const Job& job) {
    const auto current = [&] {
        std::lock_guard lock(m_lock);
        return !m_ended && m_generation == job.generation;
    };
    const auto answer = [&](Outcome outcome) {
        post(job.context, [done = job.done, outcome] {
            if (done) done(outcome);
        });
    };
    if (!current()) return answer({Outcome::State::superseded, {}});
    if (job.type.isEmpty() || !usable()) {
        stopServing();
        return answer({Outcome::State::absent, {}});
    }
    const QByteArray bytes = job.make ? job.make() : QByteArray();
    if (bytes.isEmpty()) {
        stopServing();
        return answer({Outcome::State::failed, refusedSentence({})});
    }
    // The copy served before is replaced by this one, and ends then.
    const pid_t before = takeServing();
    const Outcome outcome = serve(job.type, bytes, job.generation);
    answer(outcome);
    retire(before, retireWaitMs);
}

WaylandClipboard::Outcome WaylandClipboard::serve(const QString& type, const QByteArray& bytes, quint64 generation) {
    const auto current = [&] {
        std::lock_guard lock(m_lock);
        return !m_ended && m_generation == generation;
    };
    const QString copier = tool("wl-copy");
    const QString paster = tool("wl-paste");
    if (copier.isEmpty() || paster.isEmpty()) return {Outcome::State::failed, missingToolSentence()};

    const Descriptor input(memoryFile(bytes));
    const Descriptor errors(::memfd_create("vantrel-wl-copy-errors", MFD_CLOEXEC));
    if (input.get() < 0 || errors.get() < 0) return {Outcome::State::failed, refusedSentence({})};

    const QByteArray path = QFile::encodeName(copier);
    const QByteArray typeArgument = type.toUtf8();
    // It serves for as long as our copy is the clipboard's, and never longer than this process,
    // however this process ends.
    ChildProgram::Setup setup;
    setup.descriptors = {{input.get(), 0}, {errors.get(), 2}};
    setup.parentDeathSignal = SIGTERM;
    pid_t pid = -1;
    const int spawned = ChildProgram::spawn(&pid, path, {path, "--foreground", "--type", typeArgument}, setup);
    if (spawned != 0) return {Outcome::State::failed, refusedSentence(QString::fromLocal8Bit(std::strerror(spawned)))};
    {
        std::lock_guard lock(m_lock);
        m_serving = pid;
        m_servingGeneration = generation;
        // end() came while it started: it has no one else to stop it.
        if (m_ended) {
            m_serving = -1;
            ::kill(pid, SIGTERM);
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return {Outcome::State::superseded, {}};
        }
    }
    const Descriptor exited(int(::syscall(SYS_pidfd_open, pid, 0)));

    // Look until wl-paste reads the copy back, wl-copy gives up, or time is up.
    const qint64 deadline = Clock::bootTimeMs() + takeLimitMs;
    int pause = firstPauseMs;
    bool gone = reaped(pid, exited.get(), 0);
    // wl-paste waits while the clipboard is empty (KWin announces no selection to a new reader then):
    // stop it when this offer is no longer current or wl-copy gave up.
    const auto stopped = [&] {
        if (!current()) return true;
        pollfd ready{exited.get(), POLLIN, 0};
        return exited.get() >= 0 && ::poll(&ready, 1, 0) > 0;
    };
    while (current() && Clock::bootTimeMs() < deadline) {
        if (gone) {
            const QString message = QString::fromLocal8Bit(readAll(errors.get(), 1024)).trimmed();
            return {Outcome::State::failed, refusedSentence(message.section(u'\n', 0, 0))};
        }
        const std::optional<ChildProgram::Ended> listed =
            ChildProgram::run(paster, {"--list-types"}, -1, listLimit, deadline, stopped);
        if (listed && listed->exitCode == 0 && listed->output.split('\n').contains(typeArgument)) {
            const std::optional<ChildProgram::Ended> read =
                ChildProgram::run(paster, {"--no-newline", "--type", typeArgument}, -1, bytes.size() + listLimit,
                                  deadline, stopped);
            if (read && read->exitCode == 0 && read->output == bytes) return {Outcome::State::took, {}};
        }
        gone = reaped(pid, exited.get(), pause);
        pause = std::min(pause * 2, lastPauseMs);
    }
    if (!current()) return {Outcome::State::superseded, {}};
    return {Outcome::State::failed, notTakenSentence()};
}
