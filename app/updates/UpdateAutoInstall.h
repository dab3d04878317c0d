#pragma once

#include "platform/Clock.h"
#include "records/FlightRecorder.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// Installs a downloaded update only while the person is not using the application: it holds at
// most one waiting installation and runs it when no window of the application is in use and
// nothing is busy. It tries at once, one second after the application stops being active or any
// window closes, and every 300 seconds, until it runs or is taken away. Main thread.
class UpdateAutoInstall : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 retryMs = 300'000;
    static constexpr qint64 settleMs = 1'000;

    // What the person is doing, as the rule reads it.
    struct Usage {
        bool tracking = false;        // a menu is open, or a drag or a control is being tracked
        bool active = false;          // the application is the active one
        bool usableWindow = false;    // a visible, not minimised window that can take the keyboard
        // Time since the last input (per the X server); none when unknown. Not part of the rule: a
        // window left open in the active application is still the person's, however long they are
        // away (a report they were writing there lives only in that window).
        std::optional<qint64> idleMs;
        // A window on screen holds what the person typed and has not sent (a report being
        // written): a relaunch would lose it, so the application is in use however it stands.
        bool unsentInput = false;
        bool operator==(const Usage&) const = default;
    };

    static UpdateAutoInstall& shared();

    // Set by the update controller.
    std::function<bool()> isBusy = [] { return false; };
    std::function<void(const QString& event, const FlightRecorder::Fields& fields)> record =
        [](const QString&, const FlightRecorder::Fields&) {};
    // Where the usage comes from (tests put their own in place).
    std::function<Usage()> usage = &UpdateAutoInstall::currentUsage;

    const std::optional<std::function<void()>>& pending() const { return m_pending; }
    const QString& version() const { return m_version; }
    bool watching() const { return m_watching; }

    // Waits for an idle moment to run `install`, replacing (never running) one that waited.
    void installWhenIdle(const QString& version, std::function<void()> install);
    // Runs the waiting installation when the person is not using the application and nothing is
    // busy.
    void attempt();
    // Stops waiting: no installation, no observers, no timer. The version stays.
    void finish();

    // The rule: a menu open or tracking, or a window holding unsent input, means in use; otherwise
    // an inactive application is not in use; otherwise a usable window means in use.
    static bool personIsUsing(const Usage& usage);
    // The rule applied to the application now.
    bool personIsUsingApp() const { return personIsUsing(usage()); }
    // The application's usage now, from its windows and the X server.
    static Usage currentUsage();

    // The timers' scheduler (tests use virtual time).
    void setScheduler(Scheduler& scheduler) { m_scheduler = &scheduler; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    UpdateAutoInstall() = default;
    void watch();
    void soon();

    std::optional<std::function<void()>> m_pending;
    QString m_version;
    bool m_watching = false;
    QMetaObject::Connection m_stateWatch;
    Scheduler* m_scheduler = &Scheduler::main();
    Scheduler::Handle m_timer = 0;
    Scheduler::Handle m_delayed = 0;
};
