#include "intake/InboxWatcher.h"

#include "platform/PictureReader.h"
#include "records/CoreError.h"
#include "records/FlightRecorder.h"
#include "records/Movie.h"
#include "records/Paths.h"
#include "records/PosixFile.h"

#include <QFile>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace {

// A file modified less than this many seconds before start is taken as still being written.
constexpr double youngSeconds = 10.0;
// A ready recording that fails to measure this many times is given up.
constexpr int measureAttempts = 400;

constexpr uint32_t entryEvents = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE;
// A file written to, and closed after writing: whether a writer may still be at work on it.
constexpr uint32_t contentEvents = IN_MODIFY | IN_CLOSE_WRITE;
constexpr uint32_t selfEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

qint64 monotonicNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

struct Entry {
    bool regular = false;
    qint64 size = 0;
    std::optional<double> modified; // seconds since the epoch
    qint64 modifiedNs = 0;
    quint64 inode = 0;
};

// What lstat-like examination tells about one entry; nothing when it cannot be examined.
std::optional<Entry> examine(const QByteArray& path) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW,
                STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_INO, &sx) != 0)
        return std::nullopt;
    Entry e;
    e.regular = (sx.stx_mask & STATX_TYPE) && S_ISREG(sx.stx_mode);
    if (!(sx.stx_mask & STATX_SIZE)) return std::nullopt;
    e.size = qint64(sx.stx_size);
    if (sx.stx_mask & STATX_MTIME) {
        e.modified = double(sx.stx_mtime.tv_sec) + sx.stx_mtime.tv_nsec / 1e9;
        e.modifiedNs = qint64(sx.stx_mtime.tv_sec) * 1'000'000'000 + sx.stx_mtime.tv_nsec;
    }
    e.inode = quint64(sx.stx_ino);
    return e;
}

// Whether the file at `path` holds a whole picture (PictureReader::isWholeFile): a writer that has
// not closed the file may still be between two chunks, or may have closed a torn picture with its
// end marker and still be at work; a picture that passes this has nothing left to write. Nothing
// once `stop` is raised.
std::optional<bool> isWholePicture(const QByteArray& path, const std::atomic<bool>* stop) {
    // Opened without waiting: a pipe put under the name since it was sampled is no picture.
    const int fd = PosixFile::openRegular(path, O_RDONLY);
    if (fd < 0) return std::nullopt;
    const std::optional<bool> whole = PictureReader::isWholeFile(fd, stop);
    ::close(fd);
    return whole;
}

double wallSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

} // namespace

InboxWatcher::InboxWatcher(QString url, ShotHandler onShot, GoneHandler onGone, BacklogHandler onBacklog,
                           QString events)
    : m_url(std::move(url)), m_native(QFile::encodeName(m_url)), m_events(std::move(events)),
      m_onShot(std::move(onShot)), m_onGone(std::move(onGone)), m_onBacklog(std::move(onBacklog)),
      m_stop(std::make_shared<std::atomic<bool>>(false)) {
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_worker = std::thread([this] { run(); });
}

InboxWatcher::~InboxWatcher() {
    {
        std::lock_guard lock(m_lock);
        m_quit = true;
        // Earlier flags were raised when they were replaced; raising the last one ends any look at
        // a picture and any measure at once.
        m_stop->store(true);
    }
    wake();
    if (m_worker.joinable()) m_worker.join();
    m_measureWake.notify_all();
    if (m_measurer.joinable()) m_measurer.join();
    if (m_inotify >= 0) ::close(m_inotify);
    if (m_wakeFd >= 0) ::close(m_wakeFd);
}

void InboxWatcher::start() {
    runOnWorker([this] { arm(true); });
}

void InboxWatcher::stop() {
    {
        // A picture being looked at or a recording being measured stops at once, before the worker
        // gets to the stop itself.
        std::lock_guard lock(m_lock);
        m_stop->store(true);
    }
    runOnWorker([this] { stopLocked(); });
}

// ---- worker plumbing ----

void InboxWatcher::wake() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

void InboxWatcher::post(std::function<void()> job) {
    {
        std::lock_guard lock(m_lock);
        if (m_quit) return;
        m_jobs.push_back(std::move(job));
    }
    wake();
}

void InboxWatcher::runOnWorker(const std::function<void()>& job) {
    if (std::this_thread::get_id() == m_worker.get_id()) {
        job(); // from inside a callback: waiting for ourselves would never end
        return;
    }
    auto done = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto finished = std::make_shared<bool>(false);
    post([job, done, finished] {
        job();
        std::lock_guard lock(done->first);
        *finished = true;
        done->second.notify_all();
    });
    std::unique_lock lock(done->first);
    // A worker held up (a callback that does not return) holds the caller no longer than this: the
    // job still runs when the worker gets to it.
    done->second.wait_for(lock, std::chrono::milliseconds(workerPatienceMs), [&] {
        if (*finished) return true;
        std::lock_guard quitting(m_lock);
        return m_quit;
    });
}

void InboxWatcher::run() {
    ::pthread_setname_np(::pthread_self(), "inbox-watcher");
    for (;;) {
        pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {m_inotify, POLLIN, 0}};
        const nfds_t count = m_inotify >= 0 ? 2 : 1;
        // Nothing settling and nothing to try again: sleep until something happens. Otherwise until
        // the next sample or the next try is due.
        timespec wait{};
        const timespec* timeout = nullptr;
        std::optional<qint64> next = m_retryAt;
        if (!m_due.empty()) next = std::min(next.value_or(m_due.begin()->first), m_due.begin()->first);
        if (next) {
            const qint64 left = std::max<qint64>(0, *next - monotonicNs());
            wait.tv_sec = time_t(left / 1'000'000'000);
            wait.tv_nsec = long(left % 1'000'000'000);
            timeout = &wait;
        }
        const int ready = ::ppoll(fds, count, timeout, nullptr);
        if (ready < 0 && errno != EINTR) break;

        if (ready > 0 && (fds[0].revents & POLLIN)) {
            uint64_t value = 0;
            [[maybe_unused]] const ssize_t n = ::read(m_wakeFd, &value, sizeof value);
        }
        std::deque<std::function<void()>> jobs;
        {
            std::lock_guard lock(m_lock);
            if (m_quit) break;
            jobs.swap(m_jobs);
        }
        for (auto& job : jobs)
            job();

        // The descriptor polled may have been replaced by a job; read only the current one.
        if (ready > 0 && count == 2 && fds[1].fd == m_inotify && (fds[1].revents & POLLIN)) readEvents();

        const qint64 now = monotonicNs();
        if (m_retryAt && *m_retryAt <= now) {
            m_retryAt.reset();
            arm(m_retryFirst);
        }
        while (!m_due.empty() && m_due.begin()->first <= now) {
            Step s = std::move(m_due.begin()->second);
            m_due.erase(m_due.begin());
            step(std::move(s));
        }
    }
}

// ---- arming ----

void InboxWatcher::arm(bool first) {
    // An arming tried again after one that could not watch: what failed is said once, not at every try.
    const bool retry = m_deafErr.has_value();
    try {
        Paths::ensure();
    } catch (const CoreError& e) {
        if (!retry)
            FlightRecorder::shared().record(event("folder-failed"),
                                            {{"path", m_url}, {"error", e.sentence()}});
    }
    stopLocked();
    m_retryAt.reset();

    // Watch first, then list: a file that arrives between the two is either in the listing or
    // announced by an event, never neither.
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    int err = fd < 0 ? errno : 0;
    if (fd >= 0 && ::inotify_add_watch(fd, m_native.constData(),
                                       entryEvents | contentEvents | selfEvents | IN_ONLYDIR | IN_DONT_FOLLOW) < 0) {
        err = errno;
        ::close(fd);
    }
    if (err != 0) {
        deaf(first, err);
        return;
    }
    m_inotify = fd;
    {
        std::lock_guard lock(m_lock);
        m_stop = std::make_shared<std::atomic<bool>>(false);
    }
    // What was known of writers and handed-on files belongs to the folder as it was.
    m_writing.clear();
    m_handed.clear();

    bool ok = true;
    const std::set<Name> before = std::exchange(m_known, listing(&ok));
    FlightRecorder::shared().record(
        event("watching"), {{"path", m_url}, {"existing", QString::number(qulonglong(m_known.size()))}});

    // Files that are still young are settled; at the first arm the older ones are the backlog, and
    // so are those that came in while the folder could not be watched.
    // A name that is not a regular file (a link, a FIFO, a device) is never read.
    const double now = wallSeconds();
    QStringList backlog;
    for (const Name& name : m_known) { // std::set: ascending name order
        if (!Settle::isCandidate(shown(name))) continue;
        const std::optional<Entry> e = examine(m_native + '/' + name);
        if (e && !e->regular) continue;
        const bool young = e && e->modified && now - *e->modified < youngSeconds;
        if (young)
            begin(name);
        else if (first || (retry && !before.count(name)))
            backlog.append(pathOf(name));
    }
    if (retry) {
        m_deafErr.reset();
        m_retryFirst = false;
        if (m_onDeaf) m_onDeaf(false);
    }
    if (!backlog.isEmpty() && m_onBacklog) m_onBacklog(backlog);
}

void InboxWatcher::deaf(bool first, int err) {
    // The folder as it was last watched stays known: what came in meanwhile is new to the next arming.
    const bool news = m_deafErr != err;
    const bool began = !m_deafErr;
    m_deafErr = err;
    m_retryFirst = m_retryFirst || first;
    m_retryAt = monotonicNs() + qint64(retryMs) * 1'000'000;
    if (news)
        FlightRecorder::shared().record(event("open-failed"),
                                        {{"path", m_url}, {"errno", QString::number(err)}});
    if (began && m_onDeaf) m_onDeaf(true);
}

void InboxWatcher::stopLocked() {
    if (m_inotify >= 0) ::close(m_inotify);
    m_inotify = -1;
    m_retryAt.reset();
    m_stop->store(true); // a picture or recording being read stops at once
}

std::set<InboxWatcher::Name> InboxWatcher::listing(bool* ok) {
    std::set<Name> names;
    const auto failed = [&](int err) {
        *ok = false;
        FlightRecorder::shared().record(
            event("list-failed"), {{"path", m_url}, {"error", CoreError::posix(err, m_url).sentence()}});
    };
    DIR* dir = ::opendir(m_native.constData());
    if (!dir) {
        failed(errno);
        return names;
    }
    errno = 0;
    while (const dirent* d = ::readdir(dir)) {
        if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0)
            names.insert(Name(d->d_name));
        errno = 0;
    }
    if (errno != 0) {
        failed(errno);
        names.clear();
    }
    ::closedir(dir);
    return names;
}

// ---- events ----

void InboxWatcher::readEvents() {
    alignas(inotify_event) char buffer[16 * 1024];
    bool entries = false, self = false;
    std::set<Name> landed, written;
    for (;;) {
        const ssize_t n = ::read(m_inotify, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & selfEvents) self = true;
            if (event->mask & (entryEvents | IN_Q_OVERFLOW)) entries = true;
            if (event->mask & IN_Q_OVERFLOW) m_writing.clear(); // events were lost: no writer is known
            if (event->len == 0 || (event->mask & IN_ISDIR)) continue;
            const Name name(event->name); // the name is padded with NULs
            if (event->mask & (IN_CREATE | IN_MOVED_TO)) landed.insert(name);
            if (event->mask & IN_MODIFY) {
                m_writing.insert(name);
                written.insert(name);
            }
            if (event->mask & IN_CLOSE_WRITE) {
                m_writing.erase(name);
                written.insert(name);
            }
        }
    }
    if (self) {
        // The folder itself was deleted, moved or unmounted: watch the path afresh.
        FlightRecorder::shared().record(event("rearmed"), {{"path", m_url}});
        arm(false);
    } else if (entries || !written.empty()) {
        scan(landed, written, entries);
    }
}

void InboxWatcher::scan(const std::set<Name>& landed, const std::set<Name>& written, bool list) {
    if (!list) {
        // Nothing entered or left: only files handed on and written again settle again.
        for (const Name& name : written)
            if (m_handed.count(name) && !m_settling.count(name) && Settle::isCandidate(shown(name))) begin(name);
        return;
    }
    bool ok = true;
    std::set<Name> now = listing(&ok);
    for (const Name& name : now) {
        const bool known = m_known.count(name) > 0;
        // A known name settles again only when another file landed under it, or when the file that
        // was handed on under it was written again.
        if (known && !landed.count(name) && !(written.count(name) && m_handed.count(name))) continue;
        const QString text = shown(name);
        if (Settle::isCandidate(text)) {
            if (m_settling.count(name)) continue;
            const std::optional<Entry> e = examine(m_native + '/' + name);
            if (e && !e->regular) {
                if (!known) FlightRecorder::shared().record(event("ignored"), {{"name", text}});
                continue;
            }
            begin(name);
        } else if (!known && !text.startsWith(QLatin1Char('.')) && !text.endsWith(QLatin1String(".tmp")) &&
                   !text.endsWith(QLatin1String(".part"))) {
            FlightRecorder::shared().record(event("ignored"), {{"name", text}});
        }
    }
    // Names that left the folder are forgotten with what was known of them.
    for (auto it = m_handed.begin(); it != m_handed.end();)
        it = now.count(it->first) ? std::next(it) : m_handed.erase(it);
    for (auto it = m_writing.begin(); it != m_writing.end();)
        it = now.count(*it) ? std::next(it) : m_writing.erase(it);
    m_known = std::move(now);
}

// ---- settling ----

void InboxWatcher::begin(const Name& name) {
    if (m_settling.count(name)) return;
    m_settling.insert(name);
    const bool movie = Settle::isMovie(shown(name));
    if (m_onSettling && !movie) m_onSettling(pathOf(name));
    step(Step{name, {}, Settle::patience(movie), 0});
}

void InboxWatcher::step(Step s) {
    if (!watching()) {
        m_settling.erase(s.name);
        stepped(s.name);
        return;
    }
    const bool movie = Settle::isMovie(shown(s.name));
    const int quiet = Settle::quietObservations(movie);
    if (s.sizes.size() > size_t(quiet + 1)) s.sizes.erase(s.sizes.begin(), s.sizes.end() - (quiet + 1));
    const std::optional<Entry> e = examine(m_native + '/' + s.name);
    // Only a regular file has a size worth waiting for; anything else reads as missing.
    s.sizes.push_back(e && e->regular ? Settle::Sample(e->size) : std::nullopt);

    Settle::Verdict verdict = Settle::verdict(s.sizes, quiet);
    if (m_writing.count(s.name)) {
        // Its writer wrote and has not closed it: a pause between two chunks is no end. While it
        // grows, its patience starts again; once it has kept its size for all of it, it is taken.
        // A picture that is whole is taken at once: some writers (GNOME Shell) write every byte
        // and close the file only seconds later.
        // A picture of a format whose end can be told that is not whole (data missing, perhaps a
        // torn one closed with its end marker) waits as long as its writer holds it: what is sent
        // and what is kept must be the same bytes.
        const size_t n = s.sizes.size();
        if (n >= 2 && s.sizes[n - 1] && s.sizes[n - 2] && *s.sizes[n - 1] != *s.sizes[n - 2])
            s.remaining = Settle::patience(movie);
        if (verdict == Settle::Verdict::ready && !movie) {
            const std::optional<bool> whole = wholeNow(s, e->size, e->modifiedNs);
            if (whole == false) s.remaining = Settle::patience(movie);
            if (whole != true && s.remaining > 0) verdict = Settle::Verdict::notYet;
        } else if (verdict == Settle::Verdict::ready && s.remaining > 0) {
            verdict = Settle::Verdict::notYet;
        }
    }

    if (!watching()) { // a stop was asked while the picture was looked at
        m_settling.erase(s.name);
        stepped(s.name);
        return;
    }
    switch (verdict) {
    case Settle::Verdict::ready:
        if (movie) {
            const Name name = s.name;
            measureOffQueue(std::move(s));
            stepped(name);
            return;
        }
        settled(s.name);
        stepped(s.name);
        return;
    case Settle::Verdict::gone:
        m_settling.erase(s.name);
        FlightRecorder::shared().record(event("file-vanished"), {{"name", shown(s.name)}});
        if (m_onGone) m_onGone(shown(s.name));
        stepped(s.name);
        return;
    case Settle::Verdict::notYet: {
        const Name name = s.name;
        schedule(std::move(s));
        stepped(name);
        return;
    }
    }
}

std::optional<bool> InboxWatcher::wholeNow(Step& s, qint64 size, qint64 modifiedNs) {
    // Read and decoded once for each size and date the file holds while its writer keeps it open.
    const std::pair<qint64, qint64> now{size, modifiedNs};
    if (s.lookedAt == now) return s.torn ? std::optional<bool>(false) : std::nullopt;
    const std::optional<bool> whole = isWholePicture(m_native + '/' + s.name, m_stop.get());
    if (whole == true) return true;
    s.lookedAt = now;
    s.torn = whole.has_value();
    return whole;
}

void InboxWatcher::stepped(const Name& name) {
    if (m_onStep) m_onStep(shown(name));
}

void InboxWatcher::schedule(Step s) {
    if (s.remaining <= 0) {
        m_settling.erase(s.name);
        FlightRecorder::shared().record(event("file-never-settled"), {{"name", shown(s.name)}});
        return;
    }
    --s.remaining;
    m_due.emplace(monotonicNs() + qint64(Settle::stepMilliseconds) * 1'000'000, std::move(s));
}

void InboxWatcher::measured(Step s, bool ok) {
    if (!watching()) {
        m_settling.erase(s.name);
        return;
    }
    if (ok) {
        settled(s.name);
        return;
    }
    if (++s.unmeasured >= measureAttempts) {
        m_settling.erase(s.name);
        FlightRecorder::shared().record(
            event("file-never-settled"),
            {{"name", shown(s.name)}, {"why", "a recording that never measured"}});
        return;
    }
    schedule(std::move(s));
}

std::optional<InboxWatcher::Handed> InboxWatcher::handedAs(const Name& name) const {
    const std::optional<Entry> e = examine(m_native + '/' + name);
    if (!e) return std::nullopt;
    return Handed{e->inode, e->size, e->modifiedNs};
}

void InboxWatcher::settled(const Name& name) {
    m_settling.erase(name);
    // Settled again after a change: handed on again only when the file is not as it was handed on.
    const std::optional<Handed> now = handedAs(name);
    const auto it = m_handed.find(name);
    if (it != m_handed.end() && now && it->second == *now) return;
    if (now) m_handed[name] = *now;
    if (it != m_handed.end()) FlightRecorder::shared().record(event("file-changed"), {{"name", shown(name)}});
    if (m_onShot) m_onShot(pathOf(name));
}

void InboxWatcher::measureOffQueue(Step s) {
    const QString path = pathOf(s.name);
    const std::shared_ptr<std::atomic<bool>> stop = m_stop;
    auto job = [this, path, stop, s = std::move(s)]() mutable {
        const auto [size, seconds] = Movie::measure(path, stop.get());
        const bool ok = size.width() != 0 || size.height() != 0;
        post([this, s = std::move(s), ok]() mutable { measured(std::move(s), ok); });
    };
    {
        std::lock_guard lock(m_lock);
        if (m_quit) return;
        m_measureJobs.push_back(std::move(job));
        if (!m_measurer.joinable()) m_measurer = std::thread([this] { measureLoop(); });
    }
    m_measureWake.notify_one();
}

void InboxWatcher::measureLoop() {
    ::pthread_setname_np(::pthread_self(), "inbox-measure");
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_lock);
            m_measureWake.wait(lock, [this] { return m_quit || !m_measureJobs.empty(); });
            if (m_quit) return;
            job = std::move(m_measureJobs.front());
            m_measureJobs.pop_front();
        }
        job();
    }
}

// ---- names ----

QString InboxWatcher::event(const char* what) const {
    return m_events + QLatin1Char('-') + QLatin1String(what);
}

QString InboxWatcher::pathOf(const Name& name) const {
    return m_url + QLatin1Char('/') + QFile::decodeName(name);
}

// Names that are not valid UTF-8 are shown with replacement characters.
QString InboxWatcher::shown(const Name& name) {
    return QString::fromUtf8(name);
}
