#pragma once

#include "platform/Clock.h"
#include "records/AppSettings.h"
#include "records/UpdateState.h"
#include "updates/UpdateDriver.h"
#include "updates/Updater.h"

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class AppModel;

// Owns the application's updater for the whole run and is its delegate: decides whether updates
// run at all, keeps the update state (UpdateStatus) that the status menu and the About page show,
// makes the updater follow the automatic-update settings, reads the feed quietly after launch,
// answers the Install button, picks the best update of the feed, takes over an update that would
// otherwise be installed at quit, and remembers the open settings page before a relaunch. Main
// thread, except the two locked boxes below.
class UpdateController : public QObject, public UpdaterDelegate {
    Q_OBJECT
public:
    // What the controller knows of the running copy; environment() reads the real one.
    struct Environment {
        std::optional<QString> feedURL; // none: no updater, no event
        QString bundleIdentifier;
        QString runningBuild;   // "CFBundleVersion", "0" when absent
        QString runningVersion; // the version people see
        QString publicKey;
        QString installFolder; // the folder of the running program
        QString program;       // the running program
        QString systemVersion;
        QString certificateAuthorities; // tests: a local server's certificate
        Clock* clock = &Clock::system();
        Scheduler* scheduler = &Scheduler::main();
        std::function<void()> quit;
        std::function<bool()> isBusy = [] { return false; };
        std::function<QByteArray()> handOver; // given to the copy started after an update
        int relaunchPatienceMs = 30000;
    };
    static Environment environment();

    static constexpr qint64 launchCheckDelayMs = 3000;

    explicit UpdateController(Environment environment = UpdateController::environment(),
                              QObject* parent = nullptr);
    ~UpdateController() override;

    UpdateDriver& driver() { return m_driver; }
    Updater* updater() const { return m_updater.get(); }
    bool hasUpdater() const { return bool(m_updater); }
    // The updater runs, a feed is set and this copy may replace itself.
    bool canUpdate() const;

    const UpdateStatus& status() const { return m_status; }
    // Stores the status and, when it changed, hands it to onChange.
    void setStatus(const UpdateStatus& status);
    std::function<void(const UpdateStatus&)> onChange;

    // The feed address of the running build ("VantrelUpdateFeedURL"), none when absent.
    static std::optional<QString> feedURL();

    void start();
    void applyAutomation(const AppSettings& settings);
    void migrateCombinedSwitch(AppModel& model);
    void checkQuietly();
    void readFeedQuietlyAfterLaunch();
    void install();
    bool automaticChecks() const;
    void setAutomaticChecks(bool on);

    UpdateAutomation automation() const;
    bool holdsInstall() const;

    // UpdaterDelegate
    std::optional<UpdateItem> bestValidUpdate(const QList<UpdateItem>& items) override;
    void didFindValidUpdate(const UpdateItem& item) override;
    void didNotFindUpdate() override;
    void willInstallUpdate(const UpdateItem& item) override;
    void didFinishUpdateCycle(const std::optional<UpdateError>& error) override;
    bool willInstallUpdateOnQuit(const UpdateItem& item, std::function<void()> installNow) override;
    void willRelaunchApplication() override;
    void didNotRelaunchApplication() override;

private:
    struct HeldInstall {
        std::function<void()> run;
    };

    void publish(const std::function<void(UpdateStatus&)>& change);
    void later(std::function<void()> work);
    std::optional<HeldInstall> takeHeld();

    Environment m_env;
    UpdateDriver m_driver;
    std::unique_ptr<Updater> m_updater;
    UpdateStatus m_status;
    mutable std::mutex m_automationLock;
    UpdateAutomation m_automation;
    mutable std::mutex m_heldLock;
    std::optional<HeldInstall> m_held;
    Scheduler::Handle m_launchCheck = 0;
};
