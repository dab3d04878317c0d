/*
 * Starts another copy of the program, listens to its output and settles the outcome once. The
 * constructor spawns the copy and arms a read notifier and a timer; whichever fires first leads to
 * end(), which deals with the descriptors, the process and the instance callbacks. The static
 * functions near the end are the other half, run by the copy itself: they report readiness and
 * then collect the bytes handed over on standard input. The instance callbacks and the held input
 * belong to the process, so they outlive an UpdateRelaunch object.
 */
#include "updates/UpdateRelaunch.h"

#include "platform/ChildProgram.h"
#include "records/PosixFile.h"

#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The input of a new copy that has started: kept open until this process ends.
int& heldInput() {
    static int fd = -1;
    return fd;
}

// Resets the caller's variable to -1, so that end() and the destructor can both call it on the
// same descriptor.
void closeQuietly(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

UpdateRelaunch::Instance& instance() {
    static UpdateRelaunch::Instance held;
    return held;
}

} // namespace

UpdateRelaunch::UpdateRelaunch(const QString& program, int patienceMs, Scheduler& scheduler,
                               std::function<void(bool, const QString&)> done, const QByteArray& handOver,
                               QObject* parent)
    : QObject(parent), m_scheduler(scheduler), m_done(std::move(done)) {
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    // O_CLOEXEC matters for the ends kept here: a new copy that also held the writing end of its
    // own input would never see that input end.
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
        // Saved first, because the close() calls below may overwrite errno.
        const int err = errno;
        for (int fd : {input[0], input[1], output[0], output[1]})
            if (fd >= 0) ::close(fd);
        // Reported through the scheduler and not called here, since the caller does not have the
        // constructed object yet.
        m_timer = m_scheduler.after(0, [this, err] { end(false, QString::fromLocal8Bit(::strerror(err))); });
        return;
    }
    // The instance goes on in the new copy through the same lock and socket. The new copy outlives
    // this one, in a session of its own; it keeps this one's standard error.
    const Instance& running = ::instance();
    ChildProgram::Setup setup;
    // Each pair is a descriptor here and its number in the new copy.
    setup.descriptors = {{input[0], 0}, {output[1], 1}, {2, 2}};
    const int lock = running.lock ? running.lock() : -1;
    const int listener = running.listener ? running.listener() : -1;
    if (lock >= 0) setup.descriptors.append({lock, passedLock});
    if (listener >= 0) setup.descriptors.append({listener, passedListener});
    setup.newSession = true;
    const QByteArray path = QFile::encodeName(program);
    const int status = ChildProgram::spawn(&m_pid, path, {path, switchName.toUtf8()}, setup);
    // Written while this process still holds the reading end too, so a new copy that has already
    // ended cannot turn the write into SIGPIPE; a few bytes never fill the pipe.
    if (status == 0 && !handOver.isEmpty())
        (void)PosixFile::writeAll(input[1], handOver.left(maxHandOver));
    ::close(input[0]);
    ::close(output[1]);
    // With the writing end of the output closed here, end of file on m_output shows that the new
    // copy has gone, which readable() reports as a failure.
    m_input = input[1];
    m_output = output[0];
    if (status != 0) {
        // kill() with -1 would signal every process this user may signal, so end() and the
        // destructor act only on a positive pid.
        m_pid = -1;
        m_timer = m_scheduler.after(0, [this, status] {
            end(false, QStringLiteral("it could not be started (") +
                           QString::fromLocal8Bit(::strerror(status)) + QLatin1Char(')'));
        });
        return;
    }
    // The new copy may take the connections now; this one takes them again if it does not start.
    if (running.pause) running.pause(true);
    // Set even without a pause callback, because end() also requires it before calling leave().
    m_paused = true;
    ::fcntl(m_output, F_SETFL, ::fcntl(m_output, F_GETFL) | O_NONBLOCK);
    m_notifier = new QSocketNotifier(m_output, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &UpdateRelaunch::readable);
    m_timer =
        m_scheduler.after(patienceMs, [this] { end(false, QStringLiteral("it did not answer in time")); });
}

// Destroyed before an outcome, it drops the callback uncalled, kills and reaps the new copy and
// resumes connections. After a success the new copy is left running.
UpdateRelaunch::~UpdateRelaunch() {
    if (!m_ended) {
        m_ended = true;
        m_done = nullptr;
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        resume();
    }
    m_scheduler.cancel(m_timer);
    closeQuietly(m_output);
    closeQuietly(m_input);
}

// Drains the non-blocking pipe until EAGAIN. The pieces gather in m_said, so "rea" followed by
// "dy\n" still counts as the answer.
void UpdateRelaunch::readable() {
    char buffer[256];
    for (;;) {
        const ssize_t got = ::read(m_output, buffer, sizeof buffer);
        if (got > 0) {
            m_said.append(buffer, got);
            if (m_said.contains("ready\n")) {
                end(true, {});
                return;
            }
            if (m_said.size() > 4096) {
                end(false, QStringLiteral("it said something else"));
                return;
            }
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        end(false, QStringLiteral("it ended before it was ready"));
        return;
    }
}

// Both the timer and the notifier can lead here; m_ended lets the first outcome win.
void UpdateRelaunch::end(bool started, const QString& why) {
    if (m_ended) return;
    m_ended = true;
    m_scheduler.cancel(m_timer);
    m_timer = 0;
    // Stopped before the close, since the descriptor's number may be reused by another file.
    if (m_notifier) m_notifier->setEnabled(false);
    closeQuietly(m_output);
    if (started) {
        // The new copy waits for its input to end: that happens when this process ends.
        closeQuietly(heldInput());
        // Ownership passes from the object to the process, so that destroying the object does not
        // end the new copy's wait.
        heldInput() = m_input;
        m_input = -1;
        // It listens now: the instance is its.
        if (m_paused && ::instance().leave) ::instance().leave();
        m_paused = false;
    } else {
        closeQuietly(m_input);
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        resume();
    }
    // Moved out so that it runs at most once, and called last, when the descriptors and the
    // instance are settled.
    if (auto done = std::move(m_done)) done(started, why);
}

void UpdateRelaunch::releaseSuccessor() {
    closeQuietly(heldInput());
}

// Does nothing unless m_paused is set, so a failed spawn does not resume what was never paused.
void UpdateRelaunch::resume() {
    if (m_paused && ::instance().pause) ::instance().pause(false);
    m_paused = false;
}

void UpdateRelaunch::setInstance(Instance instance) {
    ::instance() = std::move(instance);
}

std::pair<int, int> UpdateRelaunch::passedInstance() {
    // F_GETFD fails on a closed number, but it cannot tell what an open one refers to.
    const auto open = [](int fd) { return ::fcntl(fd, F_GETFD) != -1 ? fd : -1; };
    return {open(passedLock), open(passedListener)};
}

bool UpdateRelaunch::requested(const QStringList& arguments) {
    return arguments.mid(1).contains(switchName);
}

namespace {

// Says "ready" on standard output and points it at /dev/null.
void sayReady() {
    PosixFile::writeAll(1, QByteArrayLiteral("ready\n"));
    // Later output would otherwise go into a pipe whose reader closes it, and raise SIGPIPE.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, 1);
        ::close(null);
    }
}

// Points standard input at /dev/null, once what it held has been read.
void letGoOfInput() {
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, 0);
        ::close(null);
    }
}

} // namespace

void UpdateRelaunch::announce(QObject* context, std::function<void(const QByteArray&)> done, int patienceMs) {
    sayReady();
    struct Reading {
        QByteArray handedOver;
        QPointer<QSocketNotifier> notifier;
        std::function<void(const QByteArray&)> done;
        bool over = false;
    };
    // Shared by the notifier's handler and the timer; whichever finishes first sets `over`, which
    // turns the other away.
    auto reading = std::make_shared<Reading>();
    reading->done = std::move(done);
    QPointer<QObject> receiver(context);
    const auto finish = [reading, receiver] {
        if (reading->over) return;
        reading->over = true;
        if (reading->notifier) reading->notifier->deleteLater();
        letGoOfInput();
        const QByteArray handedOver = std::exchange(reading->handedOver, {});
        if (receiver && reading->done) reading->done(handedOver);
    };
    ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK);
    reading->notifier = new QSocketNotifier(0, QSocketNotifier::Read, context);
    QObject::connect(reading->notifier, &QSocketNotifier::activated, context, [reading, finish] {
        char buffer[256];
        for (;;) {
            const ssize_t got = ::read(0, buffer, sizeof buffer);
            if (got > 0) {
                // Bytes past the limit are read and dropped, so that the end is still reached:
                // with 4000 held and 256 read, 96 are kept.
                if (reading->handedOver.size() < maxHandOver)
                    reading->handedOver.append(buffer,
                                               std::min<qsizetype>(got, maxHandOver - reading->handedOver.size()));
                continue;
            }
            explicit_bzero(buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            finish();
            return;
        }
    });
    QTimer::singleShot(patienceMs, context, finish);
}

QByteArray UpdateRelaunch::announceAndWait(int patienceMs) {
    QByteArray handedOver;
    sayReady();
    // A fixed deadline, so that interrupted or short polls do not lengthen the wait.
    const qint64 deadline = Clock::bootTimeMs() + patienceMs;
    char buffer[256];
    for (;;) {
        const qint64 left = deadline - Clock::bootTimeMs();
        if (left <= 0) break;
        pollfd input{0, POLLIN, 0};
        const int ready = ::poll(&input, 1, int(std::min<qint64>(left, 1000)));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        const ssize_t got = ::read(0, buffer, sizeof buffer);
        // A closed pipe also wakes poll(), and read() then returns 0.
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) break;
        if (got > 0 && handedOver.size() < maxHandOver)
            handedOver.append(buffer, std::min<qsizetype>(got, maxHandOver - handedOver.size()));
    }
    explicit_bzero(buffer, sizeof buffer);
    letGoOfInput();
    return handedOver;
}
