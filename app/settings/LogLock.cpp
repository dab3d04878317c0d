/*
 * Decides whether the Shot Log may show its entries, and runs the owner checks that open it. A
 * check goes from unlock() to the checking service and comes back through checked(), which alone
 * sets m_unlocked to true; lock() sets it back. Both sides share m_generation, which ties a result
 * to the lock state it was asked under. Changes reach listeners through announce(), which also
 * notes the value of open() that settingsChanged() compares with later. The gate writes "ask to
 * unlock" only through store(), so that its own writes are not taken for outside edits.
 */
#include "settings/LogLock.h"

#include "platform/Clock.h"
#include "platform/SessionEvents.h"
#include "records/FlightRecorder.h"
#include "settings/UnlockDialog.h"
#include "settings/UnlockPrompt.h"
#include "model/AppModel.h"

#include <QPointer>

#include <algorithm>

LogLock::LogLock(Services services, QObject* parent) : QObject(parent), m_services(std::move(services)) {
    const bool asking = m_services.settings().askToUnlock;
    // Asking that was on before the gate was made and is off now was switched off elsewhere without
    // the owner: it is held like an edit seen while the gate watched.
    m_asking = asking || (m_services.askedBefore && m_services.askedBefore());
    m_lastOpen = open();
    if (m_asking && !asking) {
        settingsChanged();
        // settingsChanged() returned early after storing asking on again, without announcing, so
        // the value noted above is out of date and is read once more.
        m_lastOpen = open();
    }
}

// Made once, on the first call, and never deleted, so the services may hold plain pointers. The
// settings signal is connected only after the constructor has finished.
LogLock& LogLock::shared() {
    static LogLock* gate = [] {
        auto* prompt = new UnlockPrompt; // lives as long as the process, like the gate
        UnlockDialog::attach(*prompt);
        Services s;
        s.settings = [] { return AppModel::shared().settings().logLock; };
        s.askedBefore = [] { return AppModel::shared().askedToUnlockSinceLaunch(); };
        s.setAskToUnlock = [](bool on) {
            AppModel::shared().changeSettings(
                [on](AppSettings& settings) { settings.logLock.askToUnlock = on; });
        };
        s.check = new PamOwnerCheck(*prompt);
        s.scheduler = &Scheduler::main();
        s.record = [](const QString& event, const FlightRecorder::Fields& fields) {
            FlightRecorder::shared().record(event, fields);
        };
        auto* made = new LogLock(std::move(s));
        made->watch(SessionEvents::shared());
        QObject::connect(&AppModel::shared(), &AppModel::settingsChanged, made, &LogLock::settingsChanged);
        return made;
    }();
    return *gate;
}

bool LogLock::open() const {
    return m_unlocked || !m_services.settings().askToUnlock;
}

// The new value is noted before the signal, so a slot that leads back into settingsChanged() does
// not announce the same change twice.
void LogLock::announce() {
    m_lastOpen = open();
    Q_EMIT changed();
}

void LogLock::settingsChanged() {
    const bool asking = m_services.settings().askToUnlock;
    if (m_asking && !asking && !m_unlocked && !m_storing) {
        // Switched off elsewhere (the settings file edited) while locked: as with the window's
        // switch, asking stays on, written back at once, until the owner passes a check.
        store(true);
        QPointer<LogLock> self(this);
        // The callback runs on every outcome, so it looks at m_unlocked: after a cancelled or
        // failed check asking simply stays on.
        unlock(offReason, [self] {
            if (self && self->m_unlocked) self->turnAskingOff();
        });
        return;
    }
    // Reached for edits that need no check: asking switched on, or switched off while unlocked. In
    // the second case open() was true already, so nothing is announced.
    m_asking = asking;
    if (open() != m_lastOpen) announce();
}

void LogLock::store(bool asking) {
    // A settingsChanged() that arrives during the write sees this flag and does not start an owner
    // check for the gate's own change.
    m_storing = true;
    m_services.setAskToUnlock(asking);
    m_storing = false;
    m_asking = asking;
}

void LogLock::setUnlocked(bool unlocked) {
    if (m_unlocked == unlocked) return;
    m_unlocked = unlocked;
    announce();
}

void LogLock::setFailure(const std::optional<QString>& failure) {
    if (m_failure == failure) return;
    m_failure = failure;
    announce();
}

void LogLock::lock() {
    // Raised even when the gate is locked already, since a check may be running. If it noted 4 and
    // this makes 5, its success no longer matches and the gate stays locked.
    ++m_generation;
    cancelRelock();
    setUnlocked(false);
}

void LogLock::cancelRelock() {
    if (const std::optional<quint64> pending = std::exchange(m_relock, std::nullopt))
        m_services.scheduler->cancel(*pending);
}

void LogLock::closed() {
    // At most one relock is pending: closing again restarts the grace time instead of adding a
    // second timer.
    cancelRelock();
    const qint64 grace = m_services.settings().graceSeconds;
    if (grace < 1) {
        lock();
        return;
    }
    QPointer<LogLock> self(this);
    // Whole seconds; a grace beyond what a timer holds relocks sooner, never later.
    const qint64 ms = std::min<qint64>(grace, qint64(1) << 40) * 1000;
    // A grace of 90 waits 90000 ms. The cap of 2^40 seconds keeps the multiplication by 1000
    // within 64 bits.
    m_relock = m_services.scheduler->after(ms, [self] {
        if (!self) return;
        // The timer has fired, so its id is dropped first; lock() then finds nothing to cancel.
        self->m_relock.reset();
        self->lock();
    });
}

void LogLock::unlock(std::function<void()> finished) {
    unlock(reason, std::move(finished));
}

void LogLock::unlock(const QString& why, std::function<void()> finished) {
    setFailure(std::nullopt);
    // Noted before the check starts, so that a lock at any moment after this makes the result
    // stale.
    const quint64 noted = m_generation;
    // A count, not a flag, because checks may overlap; checking() stays true until the last one
    // has answered.
    ++m_checks;
    QPointer<LogLock> self(this);
    m_services.check->evaluate(why,
                               [self, noted, finished = std::move(finished)](OwnerCheck::Outcome outcome) {
                                   if (!self) return;
                                   self->checked(noted, outcome);
                                   if (finished) finished();
                               });
}

void LogLock::checked(quint64 noted, const OwnerCheck::Outcome& outcome) {
    m_checks = std::max(0, m_checks - 1);
    // A lock that came while the check ran wins over its success.
    const bool current = m_generation == noted;
    switch (outcome.kind) {
    case OwnerCheck::Outcome::Kind::verified:
        if (!current) break;
        setUnlocked(true);
        m_services.record(QStringLiteral("log-unlock"), {{QStringLiteral("ok"), QStringLiteral("true")}});
        break;
    case OwnerCheck::Outcome::Kind::noPassword:
        if (!current) break;
        if (!m_cannotAsk || m_cannotAskLine != outcome.sentence) {
            // Set before the gate opens, so whoever hears of the opening can already show why
            // nothing was asked.
            m_cannotAsk = true;
            m_cannotAskLine = outcome.sentence;
            announce();
        }
        setUnlocked(true);
        break;
    case OwnerCheck::Outcome::Kind::cancelled:
        break;
    case OwnerCheck::Outcome::Kind::failed:
        // Needs no generation test, as a failure opens nothing.
        setFailure(outcome.sentence.isEmpty() ? cannotAskNow : outcome.sentence);
        break;
    }
}

void LogLock::watch(SessionEvents& events) {
    for (auto trigger : {&SessionEvents::sleeping, &SessionEvents::sessionLocked,
                         &SessionEvents::sessionInactive, &SessionEvents::screenSaverActive})
        connect(&events, trigger, this, &LogLock::lock);
}

void LogLock::turnAskingOn() {
    // Stored before locking, because open() stays true while asking is off. If the gate was open
    // only for that reason, lock() changes no state and announces nothing; settingsChanged() then
    // reports the closing.
    store(true);
    lock();
    settingsChanged();
}

void LogLock::requestTurningAskingOff(std::function<void()> confirm) {
    if (m_unlocked || !m_services.settings().askToUnlock) {
        confirm();
        return;
    }
    QPointer<LogLock> self(this);
    unlock([self, confirm = std::move(confirm)] {
        // Stores nothing itself; a check that did not unlock the gate drops `confirm` silently.
        if (self && self->m_unlocked) confirm();
    });
}

bool LogLock::turnAskingOff() {
    if (!m_services.settings().askToUnlock) return true;
    if (!m_unlocked) return false;
    store(false);
    settingsChanged();
    return true;
}
