#pragma once

#include "platform/Clock.h"
#include "platform/HttpSession.h"
#include "updates/InstallFolder.h"
#include "updates/UpdateError.h"
#include "updates/UpdateFeed.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class CancelToken;
class UpdateRelaunch;

// What the updater asks of and tells the application. Called on the main thread.
class UpdaterDelegate {
public:
    virtual ~UpdaterDelegate() = default;
    // The best update among the feed's items, in feed order; none for no update.
    virtual std::optional<UpdateItem> bestValidUpdate(const QList<UpdateItem>& items) = 0;
    virtual void didFindValidUpdate(const UpdateItem& item) = 0;
    virtual void didNotFindUpdate() = 0;
    virtual void willInstallUpdate(const UpdateItem& item) = 0;
    // Every cycle ends here, with the error that ended it (UpdateError::noUpdate when nothing was
    // newer) or none.
    virtual void didFinishUpdateCycle(const std::optional<UpdateError>& error) = 0;
    // A downloaded update would be installed when the application quits. True: the application
    // takes charge and runs `installNow` (install and relaunch) when it chooses; false: the updater
    // installs it at quit.
    virtual bool willInstallUpdateOnQuit(const UpdateItem& item, std::function<void()> installNow) = 0;
    virtual void willRelaunchApplication() = 0;
    // The new copy did not start and the installed one was put back: what willRelaunchApplication
    // noted for the new copy is void.
    virtual void didNotRelaunchApplication() = 0;
};

// Everything a person could see of an update. Called on the main thread. A reply or action that is
// dropped without being called counts as dismiss (or as acknowledged), so a cycle never waits on
// a window that has gone away.
class UpdaterUserDriver {
public:
    enum class Choice { install, dismiss, skip };
    struct State {
        enum class Stage { notDownloaded, downloaded, installing };
        Stage stage = Stage::notDownloaded;
        bool userInitiated = false;
        bool operator==(const State&) const = default;
    };
    using Reply = std::function<void(Choice)>;
    using Action = std::function<void()>;

    virtual ~UpdaterUserDriver() = default;
    // Asked once, before the first automatic check: may the updater check by itself?
    virtual void showUpdatePermissionRequest(std::function<void(bool automaticChecks)> reply) = 0;
    virtual void showUserInitiatedUpdateCheck(Action cancel) = 0;
    virtual void showUpdateFound(const UpdateItem& item, State state, Reply reply) = 0;
    virtual void showUpdateReleaseNotes(const QByteArray& data) = 0;
    virtual void showUpdateReleaseNotesFailedToDownload(const UpdateError& error) = 0;
    virtual void showUpdateNotFound(const UpdateError& error, Action acknowledge) = 0;
    virtual void showUpdaterError(const UpdateError& error, Action acknowledge) = 0;
    virtual void showDownloadInitiated(Action cancel) = 0;
    virtual void showDownloadDidReceiveExpectedContentLength(quint64 bytes) = 0;
    virtual void showDownloadDidReceiveData(quint64 bytes) = 0;
    virtual void showDownloadDidStartExtractingUpdate() = 0;
    virtual void showExtractionReceivedProgress(double fraction) = 0;
    virtual void showReadyToInstallAndRelaunch(Reply reply) = 0;
    virtual void showInstallingUpdate(bool applicationTerminated, Action retryTerminatingApplication) = 0;
    virtual void showUpdateInstalledAndRelaunched(bool relaunched, Action acknowledge) = 0;
    virtual void showUpdateInFocus() = 0;
    virtual void dismissUpdateInstallation() = 0;
};

// The updater of a release bundle: reads the RSS feed over HTTPS, picks the best update through
// the delegate, downloads its archive into a private staging folder beside the install folder,
// checks its Ed25519 signature, unpacks it, swaps the install folder for it and relaunches.
// One cycle runs at a time; a request during a cycle waits for it (a person's check during their
// own check brings the window forward). Network and disk work runs on threads of the updater's own,
// one per job, which the main thread never waits for: a cancelled job ends by itself, removes what
// it wrote, and its result is dropped; everything else, and every callback, on the main thread.
// Loading the feed and downloading the update each have a deadline, after which the cycle fails.
class Updater : public QObject {
    Q_OBJECT
public:
    struct Configuration {
        QString feedURL;
        QString publicKey;    // base64 Ed25519 public key of the build
        QString runningBuild; // the running build's version ("CFBundleVersion")
        QString bundleIdentifier;
        QString installFolder;   // the release bundle's folder
        QString program;         // the program to relaunch, inside the install folder
        QString systemVersion;   // for the items' requirements
        bool canInstall = false; // the install folder may be swapped
        QString preferencesDomain = QStringLiteral("com.orvane.vantrel.updater");
        QString certificateAuthorities; // trusted instead of the system's (a test server's)
        QString feedProgram;            // loads the feed; empty: vantrel-feed beside this program
        Clock* clock = &Clock::system();
        Scheduler* scheduler = &Scheduler::main();
        std::function<void()> quit; // ends the application once the new copy has started
        std::function<QByteArray()> handOver; // what the new copy is given over its input
        int relaunchPatienceMs = 30000;
        // The longest the feed may take to arrive, and a download: downloadDeadlineMs and one
        // second more for every slowestDownloadBytesPerSecond of the update's stated length; and the
        // release notes. On the scheduler's time, and each transfer on the running clock as well, so
        // that a server that sends a byte now and then is cut off however the cycle is held.
        qint64 feedDeadlineMs = 2 * 60 * 1000;
        qint64 downloadDeadlineMs = 10 * 60 * 1000;
        qint64 slowestDownloadBytesPerSecond = 50'000;
        qint64 notesDeadlineMs = 2 * 60 * 1000;
        // The free bytes of the disk that holds a path (negative: unknown); called on the updater's
        // threads. Empty: the file system's own count.
        std::function<qint64(const QString&)> freeBytes;
    };

    static constexpr qint64 checkIntervalMs = 24LL * 60 * 60 * 1000;
    static constexpr qint64 firstCheckDelayMs = 60 * 1000;
    static constexpr qint64 notesMaxBytes = 2'000'000;

    Updater(Configuration configuration, UpdaterUserDriver& driver, UpdaterDelegate& delegate,
            QObject* parent = nullptr);
    ~Updater() override;

    // Starts the updater: asks for permission once, schedules the automatic checks and clears
    // what earlier updates left beside the install folder. An error when this copy cannot update
    // (no usable public key).
    std::optional<UpdateError> start();
    bool started() const { return m_started; }

    bool automaticallyChecksForUpdates() const;
    void setAutomaticallyChecksForUpdates(bool on);
    bool automaticallyDownloadsUpdates() const;
    void setAutomaticallyDownloadsUpdates(bool on);
    std::optional<QDateTime> lastUpdateCheckDate() const;

    // Reads the feed and reports only to the delegate.
    void checkForUpdateInformation();
    // A person's check: reported to the user driver.
    void checkForUpdates();
    // The automatic check: downloads by itself when automatic downloads are on.
    void checkForUpdatesInBackground();

    bool sessionInProgress() const { return bool(m_cycle); }
    // Installs, without a relaunch, an update the delegate left to the quit; runs when the
    // application is about to quit. The new copy starts next time and clears the old one away.
    void installAtQuit();
    // The process id of the new copy started by the last installation; -1 when none.
    qint64 successor() const;
    const Configuration& configuration() const { return m_config; }

private:
    enum class Kind { information, user, background, install };
    struct Staged {
        UpdateItem item;
        QString staging; // the private folder
        QString bundle;  // the unpacked bundle inside it
    };
    struct Cycle {
        Kind kind;
        quint64 id;
        std::shared_ptr<CancelToken> cancel;
        std::optional<UpdateItem> item;
        QString staging; // the cycle's private folder until the update is staged
        QString archive; // the downloaded archive inside it
    };
    void request(Kind kind);
    void begin(Kind kind);
    void onFeed(quint64 id, const QList<UpdateItem>& items, const std::optional<UpdateError>& error);
    void offer(const UpdateItem& item);
    void fetchNotes(const UpdateItem& item);
    void download(bool shown);
    void onDownloaded(quint64 id, bool shown, const std::optional<UpdateError>& error);
    void onUnpacked(quint64 id, bool shown, const QString& bundle, const std::optional<UpdateError>& error);
    void readyToInstall();
    void holdForQuit();
    void install();
    void onRelaunch(quint64 id, bool started, const QString& why);
    void cancelCycle(quint64 id);
    void discardStaged();
    void fail(const UpdateError& error);
    void finish(const std::optional<UpdateError>& error);
    void schedule();
    void recordCheck();
    bool current(quint64 id) const { return m_cycle && m_cycle->id == id; }

    UpdaterUserDriver::Reply ask(std::function<void(UpdaterUserDriver::Choice)> handle);
    UpdaterUserDriver::Action action(std::function<void()> handle, bool runWhenDropped);

    // Runs `job` on a thread of its own, never joined; it posts its result back with post() and
    // touches nothing of the updater but through what it was handed.
    void work(std::function<void(const CancelToken&)> job);
    void post(std::function<void()> work);
    // Cancels the cycle `id` after `ms` on the scheduler; the flag tells its job why it stopped.
    std::shared_ptr<std::atomic<bool>> armDeadline(quint64 id, qint64 ms);
    void disarmDeadline();

    // What the jobs post through: the updater while it exists, nothing after.
    struct Mailbox {
        std::mutex lock;
        QObject* target = nullptr;
    };
    static void post(const std::shared_ptr<Mailbox>& mailbox, std::function<void()> work);

    Configuration m_config;
    UpdaterUserDriver& m_driver;
    UpdaterDelegate& m_delegate;
    std::shared_ptr<HttpSession> m_http = std::make_shared<HttpSession>();
    std::shared_ptr<Mailbox> m_mailbox = std::make_shared<Mailbox>();
    Scheduler::Handle m_deadline = 0;
    bool m_started = false;
    std::optional<Cycle> m_cycle;
    quint64 m_nextCycle = 0;
    std::optional<Kind> m_waiting;  // the request that runs after the current cycle
    quint64 m_question = 0;         // the pending reply's number; 0 when none is pending
    std::optional<Staged> m_staged; // a verified, unpacked update
    bool m_installAtQuit = false;   // the delegate left the staged update to the quit
    Scheduler::Handle m_timer = 0;
    std::shared_ptr<CancelToken> m_notesCancel; // the release notes' job, beside the cycle's own
    std::unique_ptr<UpdateRelaunch> m_relaunch;
    std::optional<InstallFolder::Swap> m_swap; // the swap waiting for the new copy to start
    QString m_swappedStaging;                  // the staging folder of that swap
};
