#pragma once

#include "platform/Clock.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <sys/types.h>

class QSocketNotifier;

// The hand-over from a copy that has just installed an update to the new copy it starts.
//
// The old copy starts the new program with the one argument "--relaunched-after-update" in a
// session of its own, its standard input and output joined to the old copy by pipes, and writes
// what it hands over (a secret that must not travel in an environment or a command line) into that
// input at once. The new copy writes "ready" as soon as it runs and then reads its input until it
// ends, which happens when the old copy has quit (its end of the pipe closes with the process),
// before it takes the one-instance socket. The old copy counts the update as installed only once "ready" arrived; a new copy that
// ends, cannot be started or stays silent is stopped, and the caller undoes the swap.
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

    // The new copy's side.
    static bool requested(const QStringList& arguments);
    // Writes "ready" to standard output, points standard output at /dev/null and reads standard
    // input until it ends or `patienceMs` pass; gives what the old copy handed over.
    static QByteArray announceAndWait(int patienceMs = 60000);

private:
    void readable();
    void end(bool started, const QString& why);

    pid_t m_pid = -1;
    int m_input = -1;  // our end of the new copy's standard input
    int m_output = -1; // our end of the new copy's standard output
    QByteArray m_said;
    QSocketNotifier* m_notifier = nullptr;
    Scheduler& m_scheduler;
    Scheduler::Handle m_timer = 0;
    std::function<void(bool, const QString&)> m_done;
    bool m_ended = false;
};
