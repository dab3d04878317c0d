#pragma once

#include "platform/OwnerCheck.h"
#include "records/FlightRecorder.h"
#include "records/SettingsRecords.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class Scheduler;
class SessionEvents;

// The gate in front of the Shot Log. With "ask to unlock" on, the Shot Log's entries are shown only
// after the owner check passed since the last lock. It locks again when the system goes to sleep,
// the screensaver starts, this session is locked or another user's session takes the seat, when
// "ask to unlock" is switched on, and after the grace time once the Shot Log or the settings window
// closed. A check's result counts only when no lock came while it ran. Main thread only.
class LogLock : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool open READ open NOTIFY changed)
    Q_PROPERTY(bool unlocked READ unlocked NOTIFY changed)
    Q_PROPERTY(bool cannotAsk READ cannotAsk NOTIFY changed)

public:
    // The reason the prompt gives.
    static inline const QString reason = QStringLiteral("open the Shot Log");
    // The reason the prompt gives when "ask to unlock" was switched off outside the window.
    static inline const QString offReason = QStringLiteral("open the Shot Log without asking");
    // The failure of a check that could not be made and said nothing of its own.
    static inline const QString cannotAskNow = QStringLiteral("This computer cannot ask right now.");

    struct Services {
        // The gate's settings, read at every use.
        std::function<LogLockSettings()> settings;
        // Whether "ask to unlock" was on at any time before the gate was made (none: only the
        // settings as they are now count).
        std::function<bool()> askedBefore;
        // Stores "ask to unlock" in the settings, saved at once.
        std::function<void(bool)> setAskToUnlock;
        OwnerCheck* check = nullptr;
        Scheduler* scheduler = nullptr;
        std::function<void(const QString& event, const FlightRecorder::Fields& fields)> record;
    };

    explicit LogLock(Services services, QObject* parent = nullptr);

    // The one gate of the process, over the application's model and settings, the PAM check with
    // the unlock dialog, and the session's events; made on first use.
    static LogLock& shared();

    // ---- Published state (changed() follows every change)
    // The owner was verified since the last lock.
    bool unlocked() const { return m_unlocked; }
    // The sentence of the last failed or impossible check.
    const std::optional<QString>& failure() const { return m_failure; }
    // The account has no password: the log was opened without asking (true for the rest of the run).
    bool cannotAsk() const { return m_cannotAsk; }
    // While cannotAsk: the line that says why (an account with no password, a locked one...).
    QString cannotAskLine() const {
        return m_cannotAskLine.isEmpty() ? PamOwnerCheck::noPasswordSentence(PamOwnerCheck::PasswordState::none)
                                         : m_cannotAskLine;
    }

    // Counts locks; a check's result is applied only when it did not change while the check ran.
    quint64 generation() const { return m_generation; }
    // Whether the Shot Log may show its entries: unlocked, or "ask to unlock" off.
    bool open() const;
    // Whether an owner check is under way.
    bool checking() const { return m_checks > 0; }
    // Whether a relock after the grace time is pending.
    bool relockPending() const { return m_relock.has_value(); }

    // ---- Operations
    // Runs one owner check and applies its result; `finished` runs after that (on every outcome).
    void unlock(std::function<void()> finished = {});
    // The Shot Log disappeared or the settings window is closing: locks now when the grace time is
    // under one second, else once it has passed.
    void closed();
    // The lock step: a new generation, locked, and no pending relock. Leaves the failure and
    // cannotAsk as they are.
    void lock();
    // The Shot Log is shown again while open: the pending relock is dropped.
    void cancelRelock();

    // Locks on every lock trigger of `events`.
    void watch(SessionEvents& events);
    // The settings may have changed: announces a change of open(). "Ask to unlock" switched off
    // elsewhere (an edit of the settings file) while the gate is locked is treated like the
    // window's switch: it is stored on again at once, and off only once a check asked for it
    // (with offReason) passed.
    void settingsChanged();

    // ---- The "ask to unlock" switch of the General pane
    // Stores "ask to unlock" on and locks at once.
    void turnAskingOn();
    // Switching "ask to unlock" off needs the owner: `confirm` runs at once when the gate is
    // unlocked, else after a check that unlocked it; otherwise never.
    void requestTurningAskingOff(std::function<void()> confirm);
    // Stores "ask to unlock" off when the gate is unlocked (or asking is off already); refuses, and
    // changes nothing, while it is locked. True when asking is now off.
    bool turnAskingOff();

Q_SIGNALS:
    // Any published field or open() changed.
    void changed();

private:
    void unlock(const QString& why, std::function<void()> finished);
    void store(bool asking);
    void checked(quint64 noted, const OwnerCheck::Outcome& outcome);
    void setUnlocked(bool unlocked);
    void setFailure(const std::optional<QString>& failure);
    void announce();

    Services m_services;
    bool m_unlocked = false;
    std::optional<QString> m_failure;
    bool m_cannotAsk = false;
    QString m_cannotAskLine;
    quint64 m_generation = 0;
    std::optional<quint64> m_relock;
    int m_checks = 0;
    bool m_lastOpen = false;
    bool m_asking = true;   // "ask to unlock" as the gate last saw it
    bool m_storing = false; // the gate itself is storing "ask to unlock"
};
