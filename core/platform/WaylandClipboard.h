#pragma once

#include "platform/SerialQueue.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>

// The Wayland clipboard of the session this process runs in, reached through the compositor's
// data-control protocol, which sets the clipboard without a window or an input event of ours
// (KWin offers it; a compositor that bridges the X clipboard only while an X window is active would
// otherwise never hand our copies to Wayland programs). Only where the compositor advertises a
// data-control manager is anything done: the copy is served by wl-copy (wl-clipboard) in the
// foreground, which uses the protocol then and never falls back to a window that takes the focus.
// Whether it took is read back with wl-paste. All of it runs on a thread of its own; the outcome
// comes back on the main thread. A newer offer ends the one serving before; so does end(), and
// the application's quit; and the serving process never outlives the application.
class WaylandClipboard {
public:
    // What became of one offer.
    struct Outcome {
        enum class State {
            absent,     // no Wayland display, or no data-control there: nothing was offered
            took,       // the Wayland clipboard holds the copy
            failed,     // it does not; `why` says why
            superseded, // a newer offer came before this one was made
        };
        State state = State::absent;
        QString why;

        bool operator==(const Outcome&) const = default;
    };

    WaylandClipboard();
    ~WaylandClipboard();
    WaylandClipboard(const WaylandClipboard&) = delete;
    WaylandClipboard& operator=(const WaylandClipboard&) = delete;

    // Offers the bytes that `make` gives (on this clipboard's thread) as `type`, in place of whatever
    // this clipboard served before; an empty type only ends the serving. `done` runs on the main
    // thread once the outcome is known (with `superseded` when a newer offer came first), unless
    // `context` is gone by then.
    void offer(const QString& type, std::function<QByteArray()> make, QObject* context,
               std::function<void(Outcome)> done);
    // Ends the process serving the last copy, if any, and every offer not yet made. Main thread; it
    // does not wait: the serving process is cleared and waited for on a thread of its own, which
    // takes at most a few seconds (wl-copy is told, then ended).
    void end();
    // Waits until the ends begun by end() are over, at most `patienceMs`; false when one is still
    // under way then (it goes on by itself).
    static constexpr int endPatienceMs = 1000;
    bool waitUntilEnded(int patienceMs = endPatienceMs);
    // Whether the Wayland clipboard still holds the newest copy offered here: the wl-copy serving it
    // runs (it ends when another program's copy takes the clipboard from it).
    bool holdsNewest();

    // The one form of `types` (a copy's forms in order) offered on the Wayland clipboard, as wl-copy
    // serves one type: a picture's PNG, a file's address, else plain text, else the first form. An
    // empty type when there is none.
    static QString chosenType(const QStringList& types);

    // The data-control managers that the compositor at `display` (a WAYLAND_DISPLAY value; empty
    // for the environment's) advertises among its globals: "zwlr_data_control_manager_v1",
    // "ext_data_control_manager_v1". Nothing when it cannot be reached. Blocking: worker threads only.
    static std::optional<QList<QByteArray>> dataControlGlobals(const QByteArray& display = {});

    // The sentences of a copy that did not reach Wayland programs.
    static QString missingToolSentence();
    static QString refusedSentence(const QString& message);
    static QString notTakenSentence();

private:
    struct Job;
    void make(const Job& job);
    Outcome serve(const QString& type, const QByteArray& bytes, quint64 generation);
    bool usable();
    void stopServing();
    static void stop(pid_t serving);
    pid_t takeServing();
    static void retire(pid_t old, int waitMs);
    bool reaped(pid_t pid, int pidfd, int waitMs);

    std::mutex m_lock;
    quint64 m_generation = 0; // the newest offer's number; guarded by m_lock
    bool m_ended = false;     // end() was called: nothing more is served; guarded by m_lock
    pid_t m_serving = -1;     // the wl-copy serving our copy; guarded by m_lock
    quint64 m_servingGeneration = 0; // the offer m_serving serves; guarded by m_lock
    std::optional<bool> m_usable; // the compositor offers data-control wl-copy speaks; worker only
    // How many ends begun by end() are under way; shared with their threads.
    struct Ends {
        std::mutex lock;
        std::condition_variable over;
        int running = 0;
    };
    std::shared_ptr<Ends> m_ends = std::make_shared<Ends>();
    SerialQueue m_queue;          // last: its thread is joined before the members above go
};
