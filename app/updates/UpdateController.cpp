/*
 * Connects the updater to the settings, the status and the idle installer. start creates the
 * updater when the install folder and the feed allow it; until then most of the other calls do
 * nothing. The updater reports through the delegate methods, which queue their status work onto
 * this object's thread, where publish changes one field at a time. The automation switches and the
 * held install sit behind mutexes because willInstallUpdateOnQuit may run on another thread. A
 * downloaded update can wait in two places, here and in the idle installer, and install looks in
 * both before it starts a new check.
 */
#include "updates/UpdateController.h"

#include "platform/ResidentMemory.h"
#include "records/Branding.h"
#include "records/FlightRecorder.h"
#include "records/PosixFile.h"
#include "model/SettingsUpdateResume.h"
#include "model/AppModel.h"
#include "updates/InstallFolder.h"
#include "updates/UpdateAutoInstall.h"
#include "updates/UpdateFeed.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QThread>

namespace {

void record(const QString& event, const FlightRecorder::Fields& fields = {}) {
    FlightRecorder::shared().record(event, fields);
}

QString text(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

UpdateController::Environment UpdateController::environment() {
    Environment e;
    e.feedURL = Branding::feedURL();
    e.bundleIdentifier = Branding::bundleIdentifier;
    e.runningBuild = Branding::build();
    e.runningVersion = Branding::version();
    e.publicKey = Branding::updatePublicKey();
    // Both paths come from the application object, so without one they stay empty.
    if (QCoreApplication::instance()) {
        e.installFolder = QCoreApplication::applicationDirPath();
        e.program = QCoreApplication::applicationFilePath();
    }
    e.systemVersion = UpdateFeed::systemVersion();
    e.quit = [] { QCoreApplication::quit(); };
    e.isBusy = [] { return AppModel::shared().isBusyForRelaunch(); };
    return e;
}

std::optional<QString> UpdateController::feedURL() {
    return Branding::feedURL();
}

UpdateController::UpdateController(Environment environment, QObject* parent)
    : QObject(parent), m_env(std::move(environment)) {}

UpdateController::~UpdateController() {
    // Cancelled first so that the launch check cannot fire into a controller that is going away.
    m_env.scheduler->cancel(m_launchCheck);
    // Reset by hand while all members are still alive. The updater refers to m_driver and to this
    // delegate, and member order alone would destroy the status and the held install before it.
    m_updater.reset();
}

bool UpdateController::canUpdate() const {
    return m_updater && m_env.feedURL && m_updater->configuration().canInstall;
}

// ---------------------------------------------------------------------------------------------
// Status

void UpdateController::setStatus(const UpdateStatus& status) {
    if (status == m_status) return;
    m_status = status;
    if (onChange) onChange(m_status);
}

void UpdateController::publish(const std::function<void(UpdateStatus&)>& change) {
    // The change is made on a copy so that setStatus can compare old with new. Edited in place,
    // the two would always be equal and onChange would never be called.
    UpdateStatus next = m_status;
    change(next);
    setStatus(next);
}

// The delegate's news lands after the callback has returned, one piece after another.
void UpdateController::later(std::function<void()> work) {
    // The call is queued on this object, so it runs on the controller's thread and Qt drops it if
    // the controller is destroyed first.
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------------------------
// Starting and the switches

void UpdateController::start() {
    // Calling this again is harmless once an updater exists. After a start that gave up, m_updater
    // is still empty, so the next call goes through all the checks again; install relies on that.
    if (m_updater) return;
    // Why this copy does not update itself: taken with the status after the start (the About page
    // says it), never published as news.
    const auto cannot = [this](const QString& why) { m_status.whyNot = why; };
    if (!m_env.feedURL) {
        cannot(QStringLiteral("This copy was built without an update feed, so it does not update itself."));
        return;
    }
    const InstallFolder::Kind kind = InstallFolder::kind(m_env.installFolder, m_env.bundleIdentifier);
    // Anything but a release bundle stops here. The package manager has its own sentence, and the
    // remaining kinds share the one about a build folder.
    if (kind != InstallFolder::Kind::releaseBundle) {
        record(QStringLiteral("updater-off"), {{QStringLiteral("reason"), InstallFolder::offReason(kind)}});
        cannot(kind == InstallFolder::Kind::packageManager
                   ? QStringLiteral("This copy was installed by the package manager, which updates it.")
                   : QStringLiteral("This copy runs from a build folder, so it does not update itself."));
        return;
    }
    Updater::Configuration config;
    config.feedURL = *m_env.feedURL;
    config.publicKey = m_env.publicKey;
    config.runningBuild = m_env.runningBuild;
    config.bundleIdentifier = m_env.bundleIdentifier;
    config.installFolder = m_env.installFolder;
    config.program = m_env.program;
    config.systemVersion = m_env.systemVersion;
    config.canInstall = InstallFolder::canReplace(m_env.installFolder);
    config.certificateAuthorities = m_env.certificateAuthorities;
    config.clock = m_env.clock;
    config.scheduler = m_env.scheduler;
    config.quit = m_env.quit;
    config.relaunchPatienceMs = m_env.relaunchPatienceMs;
    config.handOver = m_env.handOver;
    // The updater stays local until its start succeeds, so a set m_updater means a started one. On
    // failure it is destroyed on return.
    auto updater = std::make_unique<Updater>(config, m_driver, *this);
    if (const std::optional<UpdateError> error = updater->start()) {
        record(QStringLiteral("update-check-failed"),
               {{QStringLiteral("reason"), QStringLiteral("the updater did not start")},
                {QStringLiteral("errorCode"), QString::number(error->code())}});
        cannot(error->sentence() + QStringLiteral(" Install a new version the way this one was installed."));
        return;
    }
    m_updater = std::move(updater);
    // The updater is kept even when the folder cannot be changed. canUpdate then stays false,
    // which stops the quiet checks, while whyNot carries the reason.
    if (!config.canInstall)
        cannot(QStringLiteral("This copy is in a folder it cannot change, so it cannot update itself. "
                              "Install a new version the way this one was installed."));

    QPointer<UpdateController> self(this);
    UpdateAutoInstall& idle = UpdateAutoInstall::shared();
    // Until these two are set, the idle installer drops its events and takes the application as
    // not busy.
    idle.record = [](const QString& event, const FlightRecorder::Fields& fields) { record(event, fields); };
    idle.isBusy = m_env.isBusy;
    // Read through automation() at the moment of the question, so a switch changed after the start
    // counts.
    m_driver.installsAutomatically = [self] { return self && self->automation().installEffective(); };
    // Try Again goes through install, so an update already waiting or held is used before a new
    // check begins.
    m_driver.retry = [self] {
        if (self) self->install();
    };

    // canUpdate needs m_updater, so this comes after the assignment above. The two publishes may
    // call onChange twice.
    publish([this](UpdateStatus& s) { s.canUpdate = canUpdate(); });
    publish([this](UpdateStatus& s) { s.lastChecked = m_updater->lastUpdateCheckDate(); });
    record(QStringLiteral("updater-started"),
           {{QStringLiteral("feed"), m_env.feedURL->isEmpty() ? QStringLiteral("none") : *m_env.feedURL},
            {QStringLiteral("automaticChecks"), text(m_updater->automaticallyChecksForUpdates())}});
}

void UpdateController::applyAutomation(const AppSettings& settings) {
    if (!m_updater) return;
    const bool checks = m_updater->automaticallyChecksForUpdates();
    // Downloads follow the setting only while automatic checks are on. With checks off and the
    // download setting on, the updater's downloads are switched off but the person's setting is
    // left as it is.
    if (checks) {
        if (m_updater->automaticallyDownloadsUpdates() != settings.downloadUpdatesAutomatically)
            m_updater->setAutomaticallyDownloadsUpdates(settings.downloadUpdatesAutomatically);
    } else if (m_updater->automaticallyDownloadsUpdates()) {
        m_updater->setAutomaticallyDownloadsUpdates(false);
    }
    // The lock is taken after the updater calls. The mutex is not recursive, so a callback from
    // inside them that asked for automation() would otherwise deadlock. The three values are
    // replaced together, so a reader on another thread never sees a mixture.
    std::lock_guard lock(m_automationLock);
    m_automation =
        UpdateAutomation{checks, settings.downloadUpdatesAutomatically, settings.installUpdatesAutomatically};
}

UpdateAutomation UpdateController::automation() const {
    std::lock_guard lock(m_automationLock);
    return m_automation;
}

bool UpdateController::holdsInstall() const {
    std::lock_guard lock(m_heldLock);
    return m_held.has_value();
}

void UpdateController::migrateCombinedSwitch(AppModel& model) {
    // Without an updater there is no old switch to read, so the migration stays unmarked and can
    // run on a later call.
    if (!m_updater || model.settings().updateSwitchesMigrated) return;
    if (m_updater->automaticallyDownloadsUpdates()) {
        model.changeSettings([](AppSettings& s) { s.downloadUpdatesAutomatically = true; });
        model.changeSettings([](AppSettings& s) { s.installUpdatesAutomatically = true; });
        record(QStringLiteral("update-switches-migrated"),
               {{QStringLiteral("from"), QStringLiteral("download and install on")}});
    }
    // The mark comes last and is set even when nothing was carried over, so a later call cannot
    // turn on switches the person has since turned off.
    model.changeSettings([](AppSettings& s) { s.updateSwitchesMigrated = true; });
}

bool UpdateController::automaticChecks() const {
    return m_updater && m_updater->automaticallyChecksForUpdates();
}

void UpdateController::setAutomaticChecks(bool on) {
    if (m_updater) m_updater->setAutomaticallyChecksForUpdates(on);
}

// ---------------------------------------------------------------------------------------------
// Checks and the Install action

void UpdateController::checkQuietly() {
    // A check in progress blocks another one. The flag is cleared by the delegate's work in
    // didFindValidUpdate, didNotFindUpdate or didFinishUpdateCycle.
    if (!canUpdate() || m_status.checking) return;
    publish([](UpdateStatus& s) { s.checking = true; });
    record(QStringLiteral("update-check-started"), {{QStringLiteral("currentVersion"), m_env.runningVersion},
                                                    {QStringLiteral("quiet"), QStringLiteral("true")}});
    m_updater->checkForUpdateInformation();
}

void UpdateController::readFeedQuietlyAfterLaunch() {
    if (!canUpdate() || !m_updater->automaticallyChecksForUpdates()) return;
    QPointer<UpdateController> self(this);
    // A second call restarts the wait instead of adding a second check: called at 0 ms and again
    // at 2000 ms, the check runs at 5000 ms.
    m_env.scheduler->cancel(m_launchCheck);
    m_launchCheck = m_env.scheduler->after(launchCheckDelayMs, [self] {
        if (!self) return;
        // The timer has fired, so its handle is forgotten before the check and is not cancelled
        // later.
        self->m_launchCheck = 0;
        self->checkQuietly();
    });
}

std::optional<UpdateController::HeldInstall> UpdateController::takeHeld() {
    std::lock_guard lock(m_heldLock);
    std::optional<HeldInstall> held = std::move(m_held);
    // A moved-from optional still has a value, so without the reset holdsInstall would stay true
    // and an empty action could be taken. The caller runs the action after the lock is released.
    m_held.reset();
    return held;
}

void UpdateController::install() {
    // Covers a press that comes before the start, or after a start that gave up.
    start();
    UpdateAutoInstall& idle = UpdateAutoInstall::shared();
    // An update waiting for an idle moment goes first: pressing the button means the person need
    // not be away, so neither usage nor isBusy is asked.
    if (idle.pending()) {
        // Copied before finish, which destroys the stored function. The version is still there
        // afterwards for the record.
        std::function<void()> action = *idle.pending();
        idle.finish();
        idle.record(QStringLiteral("update-auto-install-pressed"),
                    {{QStringLiteral("version"), idle.version()}});
        action();
        return;
    }
    if (!m_updater) return;
    record(QStringLiteral("update-install-opened"),
           {{QStringLiteral("currentVersion"), m_env.runningVersion}});
    // takeHeld empties the box before the action runs, so a second press cannot run the same one
    // again and goes on to a check.
    if (std::optional<HeldInstall> held = takeHeld()) {
        record(QStringLiteral("update-install-held"),
               {{QStringLiteral("currentVersion"), m_env.runningVersion}});
        held->run();
        return;
    }
    m_updater->checkForUpdates();
}

// ---------------------------------------------------------------------------------------------
// The updater's delegate

std::optional<UpdateItem> UpdateController::bestValidUpdate(const QList<UpdateItem>& items) {
    return UpdateFeed::best(items, m_env.runningBuild, m_env.systemVersion);
}

void UpdateController::didFindValidUpdate(const UpdateItem& item) {
    // Copied out because the item is a reference that need not live until the queued work runs.
    const QString offered = item.displayVersion;
    later([this, offered] {
        const QDateTime now = m_env.clock->now();
        // These are separate publishes, so onChange can be called up to four times, and a listener
        // may briefly see checking already false with the old availability.
        publish([](UpdateStatus& s) { s.checking = false; });
        publish([](UpdateStatus& s) { s.failed = false; });
        publish([now](UpdateStatus& s) { s.lastChecked = now; });
        publish([offered](UpdateStatus& s) { s.availability = UpdateAvailability::available(offered); });
        record(QStringLiteral("update-available"), {{QStringLiteral("offeredVersion"), offered}});
    });
}

void UpdateController::didNotFindUpdate() {
    later([this] {
        const QDateTime now = m_env.clock->now();
        publish([](UpdateStatus& s) { s.checking = false; });
        publish([](UpdateStatus& s) { s.failed = false; });
        // Finding nothing still counts as a completed check and moves the date; a failed check in
        // didFinishUpdateCycle leaves it alone.
        publish([now](UpdateStatus& s) { s.lastChecked = now; });
        publish([](UpdateStatus& s) { s.availability = UpdateAvailability::upToDate(); });
        record(QStringLiteral("update-none"), {{QStringLiteral("currentVersion"), m_env.runningVersion}});
    });
}

void UpdateController::willInstallUpdate(const UpdateItem& item) {
    const QString version = item.displayVersion;
    later([version] { record(QStringLiteral("update-installing"), {{QStringLiteral("version"), version}}); });
}

void UpdateController::didFinishUpdateCycle(const std::optional<UpdateError>& error) {
    // Only the code is kept, since the error is a reference that may be gone when the queued work
    // runs.
    const std::optional<long> code = error ? std::optional<long>(error->code()) : std::nullopt;
    later([this, code] {
        // What the check took (HTTP and TLS state, the feed) goes back to the system.
        ResidentMemory::shared().workEnded();
        // Covers a cycle that ended without either result, which would otherwise leave checking
        // set and block further quiet checks.
        publish([](UpdateStatus& s) { s.checking = false; });
        if (!code) return;
        // Feed trouble makes the availability unknown and sets failed. noUpdate is an ordinary
        // outcome and passes in silence; other codes are recorded but leave the availability as it
        // was.
        if (*code == UpdateError::feedUnreadable || *code == UpdateError::feedUnreachable) {
            publish([](UpdateStatus& s) { s.availability = UpdateAvailability::unknown(); });
            publish([](UpdateStatus& s) { s.failed = true; });
            record(QStringLiteral("update-check-failed"),
                   {{QStringLiteral("errorCode"), QString::number(*code)}});
        } else if (*code != UpdateError::noUpdate) {
            record(QStringLiteral("update-cycle-ended"),
                   {{QStringLiteral("errorCode"), QString::number(*code)}});
        }
    });
}

bool UpdateController::willInstallUpdateOnQuit(const UpdateItem& item, std::function<void()> installNow) {
    const UpdateAutomation switches = automation();
    // Answering false declines the update and stores nothing here.
    if (!switches.downloadEffective()) return false;
    {
        std::lock_guard lock(m_heldLock);
        // Stored before the hand-over below, because the idle installer may run the action at once
        // and its takeHeld has to find this entry. A newer update replaces an older one.
        m_held = HeldInstall{installNow};
    }
    const QString version = item.displayVersion;
    if (switches.install) {
        QPointer<UpdateController> self(this);
        auto hand = [self, version, installNow] {
            UpdateAutoInstall::shared().installWhenIdle(version, [self, installNow] {
                // Empties the held copy so that the Install button cannot run the same
                // installation again. The install itself goes ahead even if the controller is
                // gone.
                if (self) self->takeHeld();
                installNow();
            });
        };
        // The idle installer reads windows and sets timers, so from another thread the hand-over
        // is queued to the application's thread. On that thread it runs directly, and the install
        // may begin before this method returns.
        if (QCoreApplication::instance() &&
            QThread::currentThread() != QCoreApplication::instance()->thread())
            QMetaObject::invokeMethod(QCoreApplication::instance(), hand, Qt::QueuedConnection);
        else
            hand();
    } else {
        // With automatic installation off, the action stays in m_held until install takes it.
        record(QStringLiteral("update-held"), {{QStringLiteral("version"), version}});
    }
    return true;
}

void UpdateController::willRelaunchApplication() {
    SettingsUpdateResume::remember(*m_env.clock);
}

void UpdateController::didNotRelaunchApplication() {
    // This copy goes on: a later launch must not reopen the settings window unasked.
    (void)PosixFile::removeRegular(
        PosixFile::encode(QDir(SettingsUpdateResume::folder()).filePath(SettingsUpdateResume::fileName)));
}
