#include "shell/SignalPipe.h"

#include <QDeadlineTimer>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

std::atomic<int> g_writeEnd{-1};
std::atomic<int> g_guardEnd{-1};
std::atomic<bool> g_signalled{false};
// What the backstop's pipe carries for the normal quit: no signal has a number this large.
constexpr unsigned char normalQuit = 0xff;
static_assert(std::atomic<bool>::is_always_lock_free);

void handler(int signal) {
    const int saved = errno;
    g_signalled.store(true);
    const unsigned char number = static_cast<unsigned char>(signal);
    for (const std::atomic<int>* end : {&g_writeEnd, &g_guardEnd}) {
        const int fd = end->load();
        if (fd >= 0) {
            [[maybe_unused]] const ssize_t written = ::write(fd, &number, 1);
        }
    }
    errno = saved;
}

// One byte from `fd`, waiting at most until `deadline` (forever when it never expires); -1 when
// none came.
int readByte(int fd, const QDeadlineTimer& deadline) {
    for (;;) {
        struct pollfd entry = {fd, POLLIN, 0};
        const int ms = deadline.isForever() ? -1 : int(qMax<qint64>(0, deadline.remainingTime()));
        const int got = ::poll(&entry, 1, ms);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return -1;
        unsigned char byte = 0;
        const ssize_t n = ::read(fd, &byte, 1);
        if (n == 1) return byte;
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return -1;
    }
}

} // namespace

SignalPipe::SignalPipe(QObject* parent, std::function<void(int)> backstop, int patienceMs)
    : QObject(parent), m_backstop(std::move(backstop)) {
    if (::pipe2(m_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_fds[0] = m_fds[1] = -1;
        return;
    }
    g_writeEnd.store(m_fds[1]);
    m_notifier = new QSocketNotifier(m_fds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalPipe::readable);
    if (m_backstop && ::pipe2(m_guardFds, O_CLOEXEC | O_NONBLOCK) == 0) {
        g_guardEnd.store(m_guardFds[1]);
        m_guard = std::thread([this, patienceMs] { guard(patienceMs); });
    }
}

SignalPipe::~SignalPipe() {
    for (int signal : m_signals) {
        struct sigaction action = {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
    g_writeEnd.store(-1);
    g_guardEnd.store(-1);
    if (m_guard.joinable()) {
        const unsigned char stop = 0;
        [[maybe_unused]] const ssize_t written = ::write(m_guardFds[1], &stop, 1);
        m_guard.join();
    }
    for (int fd : {m_fds[0], m_fds[1], m_guardFds[0], m_guardFds[1]})
        if (fd >= 0) ::close(fd);
}

// The backstop's thread: after the first signal, waits for the main thread to end the process;
// when the patience runs out first, the backstop ends it.
void SignalPipe::guard(int patienceMs) {
    const int first = readByte(m_guardFds[0], QDeadlineTimer(QDeadlineTimer::Forever));
    if (first <= 0) return; // stopped
    const QDeadlineTimer deadline(patienceMs);
    for (;;) {
        const int next = readByte(m_guardFds[0], deadline);
        if (next == 0) return; // stopped: the pipe is going away
        if (next < 0) break;   // the patience ran out (further signals only wait along)
    }
    m_backstop(first == normalQuit ? 0 : first);
}

void SignalPipe::startPatience() {
    if (m_guardFds[1] < 0) return;
    [[maybe_unused]] const ssize_t written = ::write(m_guardFds[1], &normalQuit, 1);
}

bool SignalPipe::signalled() {
    return g_signalled.load();
}

bool SignalPipe::watch(int signal) {
    if (m_fds[1] < 0) return false;
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(signal, &action, nullptr) != 0) return false;
    m_signals << signal;
    return true;
}

void SignalPipe::readable() {
    unsigned char numbers[16];
    for (;;) {
        const ssize_t got = ::read(m_fds[0], numbers, sizeof numbers);
        if (got <= 0) return;
        for (ssize_t i = 0; i < got; ++i)
            Q_EMIT arrived(int(numbers[i]));
    }
}
