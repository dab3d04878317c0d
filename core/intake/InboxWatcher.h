#pragma once

#include "records/Settle.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <set>
#include <thread>

// Notices new files in the inbox, waits until each picture or recording has finished writing, and
// hands it on; reports the older files found at start (the backlog) and files that disappear while
// they settle.
//
// All state lives on one worker thread of the watcher's own. It sleeps in poll() on an inotify
// descriptor of the folder with no time limit while nothing settles, and otherwise wakes only when
// the next size sample is due. A folder that cannot be watched is tried again every retryMs until
// it can, and the owner is told meanwhile (setDeafHandler). Recordings are measured on a second
// thread so that a recording that will not measure never holds up the other files. The callbacks
// run on the worker thread; their receivers move to the main thread themselves.
class InboxWatcher {
public:
    using ShotHandler = std::function<void(const QString& path)>;
    using GoneHandler = std::function<void(const QString& name)>;
    using BacklogHandler = std::function<void(const QStringList& paths)>;
    using SettlingHandler = std::function<void(const QString& path)>;
    using StepHandler = std::function<void(const QString& name)>;
    using DeafHandler = std::function<void(bool deaf)>;

    // Opens nothing yet. `url` is the folder to watch (the inbox). `events` starts the names of the
    // watcher's event-log records ("inbox-watching", ...), so a watcher of another folder names its own.
    InboxWatcher(QString url, ShotHandler onShot, GoneHandler onGone, BacklogHandler onBacklog,
                 QString events = QStringLiteral("inbox"));
    ~InboxWatcher();

    InboxWatcher(const InboxWatcher&) = delete;
    InboxWatcher& operator=(const InboxWatcher&) = delete;

    // Called on the worker thread when a picture begins to settle (not a recording), before it is
    // handed on; set before start().
    void setSettlingHandler(SettlingHandler onSettling) { m_onSettling = std::move(onSettling); }
    // Called on the worker thread after each settle step of a file has run (also the step that a
    // stop ends), with its name; set before start(). Lets a test wait for steps instead of time.
    void setStepHandler(StepHandler onStep) { m_onStep = std::move(onStep); }

    // Called on the worker thread when an arming could not watch the folder (true: no shot is
    // noticed until a later arming can) and when a later one could again (false); set before start().
    void setDeafHandler(DeafHandler onDeaf) { m_onDeaf = std::move(onDeaf); }

    // While the folder cannot be watched (it cannot be made or opened, or the account's inotify
    // instances or watches are all taken), the arming is tried again this often until it watches.
    static constexpr int retryMs = 2000;

    // The longest start() and stop() wait for the worker thread.
    static constexpr int workerPatienceMs = 500;

    // Arms the watch and looks at what the folder already holds. Returns once the backlog (if any)
    // has been reported and every young file found has had its first sample, or after
    // workerPatienceMs when the worker is held up (the arming then follows).
    void start();
    // Stops watching (and trying again to watch); a look at a picture or a measure under way ends at
    // once, and settles under way end at their next step without a callback or a record. Waits for
    // the worker no longer than workerPatienceMs.
    void stop();

    const QString& url() const { return m_url; }

private:
    using Name = QByteArray; // an entry name exactly as the file system holds it

    struct Step {
        Name name;
        Settle::History sizes;
        int remaining = 0;
        int unmeasured = 0;
        // The size and modification time (ns) at which the picture, its writer still at work, was
        // last read and found not whole (or of a format whose end cannot be told): it is read again
        // only once it changed.
        std::optional<std::pair<qint64, qint64>> lookedAt;
        bool torn = false; // what that look found: a picture with data missing
    };
    // Which file a name held when it was handed on, and as what.
    struct Handed {
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        bool operator==(const Handed&) const = default;
    };

    // Worker-thread plumbing.
    void run();
    void post(std::function<void()> job);
    void runOnWorker(const std::function<void()>& job);
    void wake();

    // Everything below runs on the worker thread.
    void arm(bool first);
    // The arming could not watch the folder (`err`): says so once and tries again later.
    void deaf(bool first, int err);
    void stopLocked();
    std::set<Name> listing(bool* ok);
    void readEvents();
    // Lists the folder (unless `list` is false: nothing entered or left it) and settles what is new,
    // what `landed` under a known name and what was `written` after it was handed on.
    void scan(const std::set<Name>& landed, const std::set<Name>& written, bool list);
    void begin(const Name& name);
    void step(Step s);
    void measured(Step s, bool ok);
    void schedule(Step s);
    void settled(const Name& name);
    void stepped(const Name& name);
    // Whether the settling picture, of `size` and `modifiedNs` now, is whole (nothing when its
    // format's end cannot be told); not read again while it is as it was when found not whole.
    std::optional<bool> wholeNow(Step& s, qint64 size, qint64 modifiedNs);
    std::optional<Handed> handedAs(const Name& name) const;
    // Armed, and no stop asked since.
    bool watching() const { return m_inotify >= 0 && !m_stop->load(); }
    QString pathOf(const Name& name) const;
    static QString shown(const Name& name);
    QString event(const char* what) const;

    // Recordings are measured here, one at a time.
    void measureLoop();
    void measureOffQueue(Step s);

    const QString m_url;
    const QByteArray m_native;
    const QString m_events;
    const ShotHandler m_onShot;
    const GoneHandler m_onGone;
    const BacklogHandler m_onBacklog;
    SettlingHandler m_onSettling;
    StepHandler m_onStep;
    DeafHandler m_onDeaf;

    int m_wakeFd = -1;  // eventfd: posted work waits
    int m_inotify = -1; // the folder's inotify instance; -1 when not watching
    std::set<Name> m_known;
    std::set<Name> m_settling;
    // Names written to since their last close (a writer may still be at work between its chunks).
    std::set<Name> m_writing;
    // Names handed on and still in the folder, with the file each was handed on as: a change to one
    // of them (written again, or another file put in its place) settles it again and hands it on
    // again, once, as it then is.
    std::map<Name, Handed> m_handed;
    std::multimap<qint64, Step> m_due; // next steps by due time (CLOCK_MONOTONIC, ns)
    // Since the last arming could not watch the folder: the system error it met, and when the
    // arming is tried again (CLOCK_MONOTONIC, ns; none once stopped). The arming tried again reports
    // the older files as the backlog when the first one could not (`m_retryFirst`), and otherwise
    // those that came in while the folder was not watched.
    std::optional<int> m_deafErr;
    std::optional<qint64> m_retryAt;
    bool m_retryFirst = false;
    // Raised when the watch stops: a picture being looked at or a recording being measured stops
    // reading. Replaced by the worker at each arming; raised and replaced under m_lock.
    std::shared_ptr<std::atomic<bool>> m_stop;

    std::mutex m_lock; // guards m_jobs, m_quit, m_stop's replacement and the measuring queue
    std::deque<std::function<void()>> m_jobs;
    bool m_quit = false;
    std::thread m_worker;

    std::condition_variable m_measureWake;
    std::deque<std::function<void()>> m_measureJobs;
    std::thread m_measurer;
};
