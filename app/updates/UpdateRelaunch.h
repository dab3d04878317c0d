#pragma once

#include "platform/Clock.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>
#include <sys/types.h>

class QSocketNotifier;

// The hand-over from a copy that has just installed an update to the new copy it starts.
//
// The old copy starts the new program with the one argument "--relaunched-after-update" in a
// session of its own, its standard input and output joined to the old copy by pipes, and writes
// what it hands over (a secret that must not travel in an environment or a command line) into that
// input at once. It passes on its one-instance lock and listening socket as descriptors 3 and 4
// (see Instance) and stops taking connections itself meanwhile. The new copy takes the instance
// over, makes its application and listens, and only then writes "ready"; it then reads its input
// until it ends, which happens when the old copy has quit (its end of the pipe closes with the
// process). The old copy counts the update as installed only once "ready" arrived, and then lets go
// of the instance; a new copy that ends (also one that dies at its start), cannot be started or
// stays silent is stopped, the old copy takes connections again, and the caller undoes the swap.
class UpdateRelaunch : public QObject {
    Q_OBJECT
public:
    static inline const QString switchName = QStringLiteral("--relaunched-after-update");

    // The most the new copy takes from its input.
    static constexpr qsizetype maxHandOver = 4096;

    // Starts `program` and hands it `handOver` (at most maxHandOver bytes); `done` is called once,
    // on the main thread: (true, "") when the new copy said it runs, (false, why) otherwise.
    UpdateRelaunch(const QString& program, int patienceMs, Scheduler& scheduler,
                   std::function<void(bool started, const QString& why)> done, const QByteArray& handOver = {},
                   QObject* parent = nullptr);
    ~UpdateRelaunch() override;

    pid_t pid() const { return m_pid; }

    // Lets a started new copy go on now rather than when this process ends (tests, where the old
    // copy is the test itself).
    static void releaseSuccessor();

    // The one-instance lock and listening socket of this process, as a relaunch passes them on.
    struct Instance {
        std::function<int()> lock;      // the lock's descriptor, -1 for none
        std::function<int()> listener;  // the listening socket's, -1 for none
        std::function<void(bool paused)> pause; // stops or resumes taking connections here
        std::function<void()> leave;    // the new copy serves it now: let go, remove nothing
    };
    // Set once by the application; none: nothing is passed on.
    static void setInstance(Instance instance);
    // The descriptors the new copy finds the instance passed on at.
    static constexpr int passedLock = 3;
    static constexpr int passedListener = 4;

    // The new copy's side.
    static bool requested(const QStringList& arguments);
    // The lock and listening socket passed on, for SingleInstance::adopt (-1 each where nothing
    // was passed). Called once, at the start, before anything else opens a descriptor.
    static std::pair<int, int> passedInstance();
    // Once the new copy runs and listens: writes "ready" to standard output, points standard output
    // at /dev/null and reads standard input until it ends or `patienceMs` pass, without waiting
    // for it: `done` gets what the old copy handed over, later, on the main thread (unless `context`
    // is gone by then). Standard input then points at /dev/null.
    static void announce(QObject* context, std::function<void(const QByteArray& handedOver)> done,
                         int patienceMs = 60000);
    // The same, waiting for the end here: only for a copy that must wait for the old one before it
    // can start at all, before the application object exists.
    static QByteArray announceAndWait(int patienceMs = 60000);

private:
    void readable();
    void end(bool started, const QString& why);
    // Takes connections here again, after a new copy that did not start.
    void resume();

    pid_t m_pid = -1;
    int m_input = -1;  // our end of the new copy's standard input
    int m_output = -1; // our end of the new copy's standard output
    QByteArray m_said;
    QSocketNotifier* m_notifier = nullptr;
    Scheduler& m_scheduler;
    Scheduler::Handle m_timer = 0;
    std::function<void(bool, const QString&)> m_done;
    bool m_ended = false;
    bool m_paused = false; // this process stopped taking connections for the new copy
};
