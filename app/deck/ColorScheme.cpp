/*
 * Finds the desktop's dark or light preference and keeps following it. Construction asks the
 * settings portal; without a usable number from it, one gsettings run supplies the first value
 * while a monitor child reports later ones through a pipe. Both routes end in take(), which emits
 * changed() only on a difference, and settle() tells once that the first attempt is over, with or
 * without a value. The monitor's pid, pipe and notifier are set up in startGnome() and released
 * together in stopMonitor().
 */
#include "deck/ColorScheme.h"

#include "platform/BusAnswer.h"
#include "platform/ChildProgram.h"
#include "platform/Clock.h"
#include "platform/MainThread.h"
#include "platform/PortalRequest.h"
#include "platform/ThreadsAtExit.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <atomic>
#include <memory>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString portalSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");
const QString gnomeSchema = QStringLiteral("org.gnome.desktop.interface");
// How long `gsettings get` may take, and the most it prints.
constexpr qint64 answerPatienceMs = 10'000;
constexpr qint64 answerLimit = 4096;

const QString schemeAnswer = QStringLiteral("the settings portal's colour scheme");

} // namespace

// Never deleted, so the destructor does not run for this instance; its monitor ends by the
// parent-death signal set in startGnome().
ColorScheme& ColorScheme::shared() {
    static ColorScheme* scheme = new ColorScheme;
    return *scheme;
}

ColorScheme::ColorScheme() {
    readPortal();
}

ColorScheme::~ColorScheme() {
    stopMonitor();
}

ColorScheme::Preference ColorScheme::fromPortal(uint value) {
    if (value == 1) return Preference::dark;
    if (value == 2) return Preference::light;
    return Preference::none;
}

// Strips blanks and one pair of single quotes, then compares exactly: "'prefer-dark'\n" is trimmed
// to 13 characters, and mid(1, 11) leaves prefer-dark. The size test keeps a lone quote from
// counting as both the opening and the closing one.
ColorScheme::Preference ColorScheme::fromGnome(const QString& value) {
    QString v = value.trimmed();
    if (v.size() >= 2 && v.startsWith(QLatin1Char('\'')) && v.endsWith(QLatin1Char('\'')))
        v = v.mid(1, v.size() - 2);
    if (v == QLatin1String("prefer-dark")) return Preference::dark;
    if (v == QLatin1String("prefer-light")) return Preference::light;
    return Preference::none;
}

void ColorScheme::readPortal() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        startGnome();
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(PortalRequest::service, PortalRequest::path, portalSettings, QStringLiteral("Read"));
    call << appearanceGroup << colorSchemeKey;
    // Asynchronous, with a limit of 3000 ms, so a slow portal does not hold up the main thread.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 3000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        // A portal that answers with something else than the number is not followed: GNOME's
        // setting is.
        const std::optional<QVariant> number =
            BusAnswer::valueOf(w->reply(), QStringLiteral("u"), schemeAnswer);
        if (!number) {
            startGnome();
            return;
        }
        // Subscribed to only after a usable first answer, so the portal and GNOME never both feed
        // take().
        QDBusConnection::sessionBus().connect(PortalRequest::service, PortalRequest::path, portalSettings,
                                              QStringLiteral("SettingChanged"), this,
                                              SLOT(portalSettingChanged(QDBusMessage)));
        take(fromPortal(number->toUInt()), Source::portal);
        settle();
    });
}

void ColorScheme::portalSettingChanged(const QDBusMessage& signal) {
    // Checked first, because the at() calls below need three arguments.
    if (!BusAnswer::readable(signal, QStringLiteral("ssv"), QStringLiteral("the settings portal's SettingChanged")))
        return;
    const QVariantList arguments = signal.arguments();
    if (arguments.at(0).toString() != appearanceGroup || arguments.at(1).toString() != colorSchemeKey) return;
    // The number, sometimes wrapped in one more variant; a value of another type is not followed.
    const std::optional<QVariant> number = BusAnswer::inside(arguments.at(2), QStringLiteral("u"));
    if (!number) return BusAnswer::note(schemeAnswer, BusAnswer::wrongValue(arguments.at(2), QStringLiteral("u")));
    take(fromPortal(number->toUInt()), Source::portal);
}

void ColorScheme::startGnome() {
    const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (gsettings.isEmpty()) {
        settle();
        return;
    }
    // The first value comes from `gsettings get`, on a thread of its own; `gsettings monitor` prints
    // "color-scheme: 'prefer-dark'" at every change after.
    // The application's exit stops it (ThreadsAtExit).
    QPointer<ColorScheme> self(this);
    // Held by the worker and by the stop handler, so the flag lives as long as either may use it.
    const auto stopped = std::make_shared<std::atomic<bool>>(false);
    const bool started = ThreadsAtExit::start(
        [self, gsettings, stopped] {
            const std::optional<ChildProgram::Ended> got = ChildProgram::run(
                gsettings, {"get", gnomeSchema.toUtf8(), colorSchemeKey.toUtf8()}, -1, answerLimit,
                Clock::bootTimeMs() + answerPatienceMs, [stopped] { return stopped->load(); });
            // The result goes back to the main thread, where self is checked and the members are
            // touched. A failed run leaves the preference as it was but still settles.
            MainThread::post([self, got] {
                if (!self) return;
                if (got && got->exitCode == 0)
                    self->take(fromGnome(QString::fromUtf8(got->output)), Source::gnome);
                self->settle();
            });
        },
        [stopped] { *stopped = true; });
    if (!started) settle();

    int output[2] = {-1, -1};
    // The read end is made non-blocking because readMonitor() reads until EAGAIN; on a blocking
    // pipe that loop would hold up the main thread.
    if (::pipe2(output, O_CLOEXEC) != 0) return;
    ::fcntl(output[0], F_SETFL, ::fcntl(output[0], F_GETFL) | O_NONBLOCK);
    const QByteArray path = QFile::encodeName(gsettings);
    ChildProgram::Setup setup;
    // The pipe's write end becomes the monitor's standard output. This process closes its own copy
    // after the spawn, since read() reports the end only when no writer is left.
    setup.descriptors = {{output[1], 1}};
    // The monitor never ends by itself: it goes with this process.
    setup.parentDeathSignal = SIGTERM;
    const int spawned = ChildProgram::spawn(&m_monitor, path, {path, "monitor", gnomeSchema.toUtf8(),
                                                                colorSchemeKey.toUtf8()}, setup);
    ::close(output[1]);
    if (spawned != 0) {
        m_monitor = -1;
        ::close(output[0]);
        return;
    }
    m_monitorOutput = output[0];
    m_monitorNotifier = new QSocketNotifier(m_monitorOutput, QSocketNotifier::Read, this);
    connect(m_monitorNotifier, &QSocketNotifier::activated, this, &ColorScheme::readMonitor);
}

void ColorScheme::readMonitor() {
    char buffer[4096];
    bool ended = false;
    for (;;) {
        const ssize_t n = ::read(m_monitorOutput, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) break;
        // Zero is the end of the pipe, and other errors are treated alike. Lines already received
        // are still handled below before the monitor is stopped.
        if (n <= 0) {
            ended = true;
            break;
        }
        m_monitorLine.append(buffer, n);
    }
    qsizetype end;
    // Only whole lines are decoded; the rest waits for the next call. In "color-scheme:
    // 'prefer-light'" the colon is at 12, so fromGnome() gets the quoted value with a leading
    // blank, which it trims.
    while ((end = m_monitorLine.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(m_monitorLine.left(end));
        m_monitorLine.remove(0, end + 1);
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon >= 0) take(fromGnome(line.mid(colon + 1)), Source::gnome);
    }
    // A line longer than any the monitor prints is none of its.
    if (m_monitorLine.size() > answerLimit) m_monitorLine.clear();
    // The monitor ended: nothing more will change.
    if (ended) stopMonitor();
}

void ColorScheme::stopMonitor() {
    // The notifier goes before the descriptor is closed, so it never watches a closed or reused
    // number.
    delete m_monitorNotifier;
    m_monitorNotifier = nullptr;
    if (m_monitorOutput >= 0) ::close(m_monitorOutput);
    m_monitorOutput = -1;
    // Also keeps 0 and -1 away from kill(), where they mean a process group or every process that
    // may be signalled.
    if (m_monitor <= 0) return;
    // Ours and not yet reaped, so the number still names it; reaped by the children's watcher, so
    // that this thread never waits for it.
    ::kill(m_monitor, SIGTERM);
    ChildProgram::reap(m_monitor);
    m_monitor = -1;
}

void ColorScheme::take(Preference preference, Source source) {
    // Recorded even when the value is the same. Both members are set before changed(), so a slot
    // that reads them sees the new state.
    m_source = source;
    if (preference == m_preference) return;
    m_preference = preference;
    Q_EMIT changed();
}

void ColorScheme::settle() {
    if (m_settled) return;
    m_settled = true;
    Q_EMIT settled();
}
