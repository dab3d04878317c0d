#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// The Wayland clipboard of the session this process runs in, reached through the compositor's
// data-control protocol, which sets the clipboard without a window or an input event of ours
// (KWin offers it; a compositor that bridges the X clipboard only while an X window is active would
// otherwise never hand our copies to Wayland programs). Only where the compositor advertises a
// data-control manager is anything done. A connection of its own, on a thread of its own, offers
// every form of the copy and serves a form when a program asks for it: the bytes are made then, and
// written on a thread of their own so that a slow reader holds up nobody; the writers are bounded in
// number and each gives up on a reader that stops reading. A busy compositor is waited for: the
// connection, and with it our copy, stays until it answers, and end() or the destruction cut the wait
// short. While an X window is active the compositor hands X programs what the Wayland clipboard
// holds, so they too get every form. The outcome of an offer comes back on the main thread. A newer offer takes the clipboard
// from the one before; end() and the application's end let it go.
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

    // One form of a copy: its type, and its bytes, made when a program first asks for them (on a
    // thread of this clipboard's, at most once per offer; empty bytes when it cannot be made).
    struct Form {
        QString type;
        std::function<QByteArray()> make;
    };

    WaylandClipboard();
    ~WaylandClipboard();
    WaylandClipboard(const WaylandClipboard&) = delete;
    WaylandClipboard& operator=(const WaylandClipboard&) = delete;

    // Offers `forms` (a copy's forms in order) in place of whatever this clipboard offered before;
    // no forms only lets the clipboard go. `done` runs on the main thread once the outcome is known
    // (with `superseded` when a newer offer came first), unless `context` is gone by then.
    //
    // `carried`: the same copy was just put on the X clipboard while an X window is active, and the
    // compositor then puts it on the Wayland clipboard itself, in its own name. The clipboard waits
    // to see a copy with the same forms come there (at most lookLimitMs) and then serves the copy
    // itself in its place: the compositor's copy lists the X protocol's own targets, and once this
    // process is gone it would still be offered with nobody to serve it. Setting both clipboards at
    // once would race with the compositor's own bridge, which can then leave the X clipboard empty.
    void offer(const QList<Form>& forms, QObject* context, std::function<void(Outcome)> done, bool carried = false);
    // Lets the Wayland clipboard go, if our copy is there, and drops every offer not yet made;
    // nothing is offered afterwards. Main thread; it does not wait: the clipboard's thread does it.
    void end();
    // Waits until the end begun by end() is over, at most `patienceMs`; false when it is still
    // under way then (it goes on by itself).
    static constexpr int endPatienceMs = 1000;
    bool waitUntilEnded(int patienceMs = endPatienceMs);
    // Whether the clipboard reached the compositor's data-control once.
    bool connected();
    // Whether the Wayland clipboard still holds the newest copy offered here (another program's
    // copy takes it away).
    bool holdsNewest();

    // The types offered for a copy whose forms have `types` (in order): each once, and plain text
    // also under the other names programs ask for it by ("text/plain;charset=utf-8", "UTF8_STRING",
    // "STRING", "TEXT").
    static QStringList offeredTypes(const QStringList& types);
    // The form of `types` whose bytes serve `offered` (one of offeredTypes(types)).
    static QString formFor(const QString& offered, const QStringList& types);

    // The data-control managers that the compositor at `display` (a WAYLAND_DISPLAY value; empty
    // for the environment's) advertises among its globals: "zwlr_data_control_manager_v1",
    // "ext_data_control_manager_v1". Nothing when it cannot be reached. Blocking: worker threads only.
    static std::optional<QList<QByteArray>> dataControlGlobals(const QByteArray& display = {});

    // The sentences of a copy that did not reach Wayland programs.
    static QString refusedSentence(const QString& message);
    static QString notTakenSentence();

    // How long the wait for a copy carried over from the X clipboard may take.
    static constexpr int lookLimitMs = 10'000;
    // How many programs are written a form at once, across the process (a request beyond them gets
    // nothing), and how long a write waits for a reader that takes in nothing before it gives up.
    static constexpr int writersLimit = 16;
    static constexpr int writeStallMs = 10'000;
    // How long a look at the compositor's globals, and the letting go of the clipboard at the end,
    // wait for the compositor to answer. A copy waits for its answer however long a busy or
    // stopped compositor takes, until end() or the destruction: dropping the connection would make
    // the compositor drop our copy with it, leaving nothing to paste.
    static constexpr int answerLimitMs = 5'000;

private:
    struct Job {
        QList<Form> forms;
        bool carried = false;
        quint64 since = 0; // the clipboard's changes seen when the offer was made
        quint64 generation = 0;
        QPointer<QObject> context;
        std::function<void(Outcome)> done;
    };
    class Connection;

    void run();
    void wake();
    void answer(const Job& job, const Outcome& outcome);
    void holding(quint64 generation, bool held);

    std::mutex m_lock;
    std::condition_variable m_ended; // the end asked for is over
    std::deque<Job> m_jobs;          // offers not yet made; guarded by m_lock
    quint64 m_generation = 0;        // the newest offer's number; guarded by m_lock
    bool m_ending = false;           // end() was called: nothing more is offered; guarded by m_lock
    bool m_endOver = true;           // no end is under way; guarded by m_lock
    bool m_stopping = false;         // the destructor runs; guarded by m_lock
    bool m_held = false;             // the clipboard holds the offer m_heldGeneration; guarded by m_lock
    quint64 m_heldGeneration = 0;
    bool m_connected = false;        // a connection to data-control was made; guarded by m_lock
    int m_wake = -1;                 // an eventfd that wakes the thread
    std::atomic<quint64> m_changes{0}; // changes of what the clipboard holds, counted by the thread
    std::thread m_thread;            // started with the first offer
};
