#include "model/AppModel.h"
#include "model/MinimalCard.h"
#include "model/WindowRequests.h"

#include "delivery/MainThread.h"

#include "model/Deliverer.h"

#include "delivery/CloudFolders.h"
#include "intake/InboxWatcher.h"
#include "platform/Clock.h"
#include "platform/HotKeyBackend.h"
#include "platform/KeyPoster.h"
#include "platform/LoginService.h"
#include "platform/Sounds.h"
#include "platform/SystemLog.h"
#include "platform/Workspace.h"
#include "records/CoreError.h"
#include "records/IsoDate.h"
#include "records/Paths.h"
#include "records/ShotLog.h"
#include "model/UpdateHooks.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QStringList>
#include <QTimeZone>

#include <algorithm>
#include <limits>
#include <thread>

namespace {

const QString kTrue = QStringLiteral("true");
const QString kFalse = QStringLiteral("false");

QString fileName(const QString& path) {
    return QFileInfo(path).fileName();
}

QString describe(const std::exception& error) {
    if (const auto* core = dynamic_cast<const CoreError*>(&error)) return core->sentence();
    return QString::fromLocal8Bit(error.what());
}

// A path with the home folder written as "~".
QString abbreviatingHome(const QString& path) {
    const QString home = QDir::homePath();
    if (path == home) return QStringLiteral("~");
    if (path.startsWith(home + QLatin1Char('/'))) return QLatin1Char('~') + path.mid(home.size());
    return path;
}

} // namespace

// One unit of the model's busy count: raised when made, lowered exactly once, by release() or
// when the last holder lets go of it, whichever comes first.
class BusyToken {
public:
    explicit BusyToken(AppModel* model) : m_model(model) { m_model->raiseBusy(); }
    ~BusyToken() { release(); }
    BusyToken(const BusyToken&) = delete;
    BusyToken& operator=(const BusyToken&) = delete;

    void release() {
        if (m_released) return;
        m_released = true;
        if (m_model) m_model->lowerBusy();
    }

private:
    QPointer<AppModel> m_model;
    bool m_released = false;
};

// What one shot's finishing carries from the card's result to its Shot Log line.
struct AppModel::FinishRun {
    Shot shot;
    ShotCard::Result result;
    bool preCopied = false;
    std::optional<Clipboard::Saved> saved;
    std::optional<qint64> change;            // the change count right after our own copy
    std::optional<ClipboardForm> copiedForm; // the form that copy used
    QSet<DestinationKind> on;
    QList<Delivery> deliveries;
    bool inDropbox = false;
    std::shared_ptr<BusyToken> busy;
};

// The clipboard hand-off from a shot's arrival to its finishing.
struct AppModel::Handoff {
    bool preCopied = false;
    std::optional<Clipboard::Saved> saved;
    std::optional<qint64> change;
    std::optional<ClipboardForm> form;
};

// ---------------------------------------------------------------------------------------------
// Creation and published state

AppModel::AppModel(AppServices services, QObject* parent) : QObject(parent), m_services(std::move(services)) {
    m_settings = m_services.loadSettings();
    HotKeys::Actions actions;
    actions.pasteOther = [this] { pasteOtherForm(); };
    actions.capture = [this](Capture::Mode mode) { capture(mode); };
    m_hotKeys = std::make_unique<HotKeys>(
        std::move(actions), m_services.hotKeyBackend ? *m_services.hotKeyBackend : HotKeyBackend::system());
    if (!m_services.applyHotKeys)
        m_services.applyHotKeys = [this](const AppSettings& settings) { m_hotKeys->apply(settings); };

    // The event log's writer tells when its lines stop reaching the file, and when they reach it again.
    QPointer<AppModel> self(this);
    m_recorderProblem = FlightRecorder::shared().problem();
    m_recorderListener =
        FlightRecorder::shared().addProblemListener([self](const std::optional<QString>& problem) {
            MainThread::post([self, problem] {
                if (!self) return;
                self->m_recorderProblem = problem;
                self->updateStorageProblem();
            });
        });
    updateStorageProblem();
}

AppModel::~AppModel() {
    FlightRecorder::shared().removeProblemListener(m_recorderListener);
    if (m_watcher) m_watcher->stop();
    m_watcher.reset();
    if (m_sweepTimer) scheduler().cancel(*m_sweepTimer);
    if (m_pauseTimer) scheduler().cancel(*m_pauseTimer);
    if (m_settingsReadTimer) scheduler().cancel(*m_settingsReadTimer);
}

AppModel& AppModel::shared() {
    static AppModel* model = new AppModel(AppServices::system()); // lives as long as the process
    return *model;
}

QString AppModel::ocrHelper() {
    QString folder = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    if (folder.isEmpty()) folder = QStringLiteral("/");
    return QDir(folder).filePath(QStringLiteral("vantrel-ocr"));
}

void AppModel::published(void (AppModel::*signal)()) {
    (this->*signal)();
    if (m_changePosted) return;
    m_changePosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_changePosted = false;
            Q_EMIT changed();
        },
        Qt::QueuedConnection);
}

void AppModel::record(const QString& event, const FlightRecorder::Fields& fields) {
    m_services.record(event, fields);
}

ShotCard& AppModel::card() const {
    if (m_services.card) return *m_services.card;
    // Made at first use: the floating card of the windows, else the windowless one.
    if (!m_ownCard) m_ownCard.reset(WindowRequests::makeCard());
    if (!m_ownCard) m_ownCard = std::make_unique<MinimalCard>(Scheduler::main(), [this] { return cardKeep(); });
    return *m_ownCard;
}
QDateTime AppModel::now() const {
    return clock().now();
}

Clock& AppModel::clock() const {
    return *m_services.clock;
}
Scheduler& AppModel::scheduler() const {
    // A model made without one (the galleries' inert models) uses the main thread's.
    return m_services.scheduler ? *m_services.scheduler : Scheduler::main();
}
QString AppModel::inboxPath() const {
    return Paths::inbox();
}

// The event log's problem while there is one, else a folder that could not be made at start; the
// home folder written as "~".
void AppModel::updateStorageProblem() {
    std::optional<QString> problem = m_recorderProblem ? m_recorderProblem : m_foldersProblem;
    if (problem) problem->replace(QDir::homePath() + QLatin1Char('/'), QStringLiteral("~/"));
    if (problem == m_storageProblem) return;
    m_storageProblem = problem;
    published(&AppModel::storageProblemChanged);
}

void AppModel::setUnseenFailure(const std::optional<QString>& text, const std::optional<QString>& entryID) {
    m_unseenFailureID = entryID;
    if (m_unseenFailure == text) return;
    m_unseenFailure = text;
    published(&AppModel::unseenFailureChanged);
}

void AppModel::setLinkSecretProblem(const std::optional<QString>& problem) {
    if (m_linkSecretProblem == problem) return;
    m_linkSecretProblem = problem;
    published(&AppModel::linkSecretProblemChanged);
}

void AppModel::setBacklogShots(int count) {
    if (m_backlogShots == count) return;
    m_backlogShots = count;
    published(&AppModel::backlogShotsChanged);
}

void AppModel::setPendingPane(const std::optional<SettingsPane>& pane) {
    if (m_pendingPane == pane) return;
    m_pendingPane = pane;
    published(&AppModel::pendingPaneChanged);
}

void AppModel::setUpdateStatus(const UpdateStatus& status) {
    if (m_updateStatus == status) return;
    m_updateStatus = status;
    published(&AppModel::updateStatusChanged);
}

void AppModel::setLastEntry(const ShotEntry& entry) {
    m_lastEntry = entry;
    published(&AppModel::lastEntryChanged);
}

std::optional<qint64> AppModel::copyOwn(const QString& file, ClipboardForm form) {
    if (!m_services.clipboard.copy(file, form)) return std::nullopt;
    return m_services.clipboard.changeCount();
}

void AppModel::raiseBusy() {
    ++m_busy;
    published(&AppModel::busyChanged);
}

void AppModel::lowerBusy() {
    m_busy = std::max(0, m_busy - 1);
    published(&AppModel::busyChanged);
}

// ---------------------------------------------------------------------------------------------
// Settings

void AppModel::changeSettings(const std::function<void(AppSettings&)>& change) {
    AppSettings next = m_settings;
    change(next);
    setSettings(next);
}

void AppModel::setSettings(const AppSettings& value) {
    if (value == m_settings) return;
    AppSettings next = value;
    // An edit of the file made outside and not read yet comes first; this change is made again on
    // top of it, so the save keeps both.
    if (m_services.readSettingsEdit) {
        const SettingsFile::Edit edit = m_services.readSettingsEdit();
        if (edit.kind == SettingsFile::Edit::Kind::changed) {
            record(QStringLiteral("settings-changed-outside"));
            next = AppSettings::merged(edit.value, m_settings, value);
        }
    }
    adoptSettings(next, true);
}

void AppModel::adoptSettings(const AppSettings& next, bool save) {
    if (next == m_settings) return;
    const AppSettings old = m_settings;
    m_settings = next;
    published(&AppModel::settingsChanged);
    if (save) saveSettings();
    settingsObserver(old);
}

void AppModel::saveSettings() {
    try {
        m_services.saveSettings(m_settings);
        if (m_settingsSaveFailed) {
            m_settingsSaveFailed = false;
            published(&AppModel::settingsSaveFailedChanged);
        }
    } catch (const std::exception& error) {
        if (!m_settingsSaveFailed)
            record(QStringLiteral("settings-save-failed"), {{QStringLiteral("error"), describe(error)}});
        if (!m_settingsSaveFailed) {
            m_settingsSaveFailed = true;
            published(&AppModel::settingsSaveFailedChanged);
        }
    }
}

// Reads what changed in the settings file since the model last read or wrote it. New settings
// are applied like any change (the file holds them already); a file that does not decode was set
// aside, and the live settings go back into the file; a removed or unreadable file changes nothing.
void AppModel::settingsFileChanged() {
    if (!m_services.readSettingsEdit) return;
    const SettingsFile::Edit edit = m_services.readSettingsEdit();
    switch (edit.kind) {
    case SettingsFile::Edit::Kind::changed:
        record(QStringLiteral("settings-changed-outside"));
        adoptSettings(edit.value, false);
        break;
    case SettingsFile::Edit::Kind::setAside:
        saveSettings();
        break;
    case SettingsFile::Edit::Kind::none:
    case SettingsFile::Edit::Kind::removed:
    case SettingsFile::Edit::Kind::unreadable:
        break;
    }
}

// Watches the settings file and its folder; a burst of changes (an editor's save) is read once,
// a quarter of a second after the last of them.
void AppModel::watchSettingsFile() {
    const QString path = m_services.settingsPath;
    if (path.isEmpty() || !m_services.readSettingsEdit) return;
    const QString folder = QFileInfo(path).absolutePath();
    m_settingsWatch = std::make_unique<QFileSystemWatcher>();
    // A file replaced by a rename is a new file: it is watched again after every change.
    const auto arm = [this, path, folder] {
        if (!m_settingsWatch->directories().contains(folder) && QFileInfo(folder).isDir())
            m_settingsWatch->addPath(folder);
        if (!m_settingsWatch->files().contains(path) && QFileInfo::exists(path))
            m_settingsWatch->addPath(path);
    };
    arm();
    QPointer<AppModel> self(this);
    const auto changed = [self, arm] {
        if (!self) return;
        arm();
        Scheduler& scheduler = self->scheduler();
        if (self->m_settingsReadTimer) scheduler.cancel(*self->m_settingsReadTimer);
        self->m_settingsReadTimer = scheduler.after(250, [self] {
            if (!self) return;
            self->m_settingsReadTimer.reset();
            self->settingsFileChanged();
        });
    };
    connect(m_settingsWatch.get(), &QFileSystemWatcher::fileChanged, this, changed);
    connect(m_settingsWatch.get(), &QFileSystemWatcher::directoryChanged, this, changed);
}

// The effects of a change from `old` to the value just stored. Each effect reads the settings as
// they are when it runs; an effect that changes them goes through setSettings() again.
void AppModel::settingsObserver(const AppSettings& old) {
    const AppSettings now = m_settings;
    if (old.routeMacShortcuts != now.routeMacShortcuts || old.hideMacThumbnail != now.hideMacThumbnail ||
        old.routeRecordings != now.routeRecordings || old.pausedUntil != now.pausedUntil)
        applyRouting();
    if (old.pausedUntil != now.pausedUntil) schedulePauseEnd();
    if (old.captureSelectionKeys != now.captureSelectionKeys ||
        old.captureWindowKeys != now.captureWindowKeys || old.captureScreenKeys != now.captureScreenKeys ||
        old.pasteOtherKeys != now.pasteOtherKeys || old.pasteOtherEnabled != now.pasteOtherEnabled)
        m_services.applyHotKeys(m_settings);
    if (old.showInDock != now.showInDock) m_services.applyDock(m_settings.showInDock);
    if (old.appearance != now.appearance) applyAppearance();
    if (old.destination(DestinationKind::photos) != now.destination(DestinationKind::photos))
        refreshPhotosAccess();
    if (old.keepRecentDays != now.keepRecentDays || old.keepRecentCount != now.keepRecentCount) sweepRecent();
    if (old.downloadUpdatesAutomatically != now.downloadUpdatesAutomatically ||
        old.installUpdatesAutomatically != now.installUpdatesAutomatically) {
        if (const std::optional<UpdateHooks>& hooks = UpdateHooks::current();
            hooks && hooks->automationChanged)
            hooks->automationChanged(m_settings);
    }
}

// ---------------------------------------------------------------------------------------------
// Start and quit

void AppModel::start() {
    try {
        Paths::ensure();
    } catch (const std::exception& error) {
        record(QStringLiteral("folders-failed"), {{QStringLiteral("error"), describe(error)}});
        // The event log may lie in the folder that could not be made: the system log holds it too.
        const QString problem = QStringLiteral("Vantrel cannot create its folders: ") + describe(error);
        SystemLog::write(SystemLog::Level::error, problem);
        m_foldersProblem = problem;
        updateStorageProblem();
    }
    // What an earlier build left readable by others becomes the user's alone, off the main thread.
    std::thread([support = Paths::support()] { Paths::makePrivate(support); }).detach();

    watchSettingsFile();

    endPauseIfOver();
    applyRouting();
    schedulePauseEnd();
    record(QStringLiteral("routing"), {{QStringLiteral("tool"), QStringLiteral("vantrel-screencapture")},
                                       {QStringLiteral("state"), m_settings.routeMacShortcuts && !isPaused()
                                                                     ? QStringLiteral("routed")
                                                                     : QStringLiteral("restored")}});

    m_services.applyHotKeys(m_settings);
    refreshPhotosAccess();

    m_loginItem = LoginItem::status(*m_services.loginService);
    published(&AppModel::loginItemChanged);
    changeSettings([this](AppSettings& s) { s.launchAtLogin = LoginItem::isOn(m_loginItem); });

    const QDateTime now = clock().now();
    if (std::optional<ShotEntry> newest = m_services.shotLog->newest(m_settings.keepLogDays, now))
        setLastEntry(*newest);
    m_services.shotLog->sweep(m_settings.keepLogDays, now);
    sweepRecent();

    QPointer<AppModel> self(this);
    m_sweepTimer = scheduler().every(3600 * 1000, [self] {
        if (!self) return;
        self->m_services.shotLog->sweep(self->m_settings.keepLogDays, self->clock().now());
        self->sweepRecent();
    });

    if (m_services.observeWake)
        m_services.observeWake([self] {
            if (self) self->woke();
        });

    // Deliveries of shots that an earlier run did not live to log: the backlog folds them in, and so
    // does the arrival of a file that was still young. What no file claimed within a minute (its
    // file went away meanwhile) is forgotten.
    if (m_services.journal) m_journalPending = m_services.journal->takePending(Paths::recent());
    loggedKeptJournaled();
    if (!m_journalPending.isEmpty())
        scheduler().after(60 * 1000, [self] {
            if (self) self->forgetJournaled();
        });

    m_watcher = std::make_unique<InboxWatcher>(
        inboxPath(),
        [this](const QString& path) {
            // Read here, on the watcher's thread; the model is touched only on the main thread.
            std::optional<Shot> shot = Shot::read(path);
            QMetaObject::invokeMethod(
                this, [this, path, shot] { shotArrived(path, shot); }, Qt::QueuedConnection);
        },
        [this](const QString& name) {
            QMetaObject::invokeMethod(
                this, [this, name] { shotVanished(name); }, Qt::QueuedConnection);
        },
        [this](const QStringList& paths) {
            QMetaObject::invokeMethod(
                this, [this, paths] { backlogArrived(paths); }, Qt::QueuedConnection);
        });
    // The card may start on the picture while its file settles.
    m_watcher->setSettlingHandler([this](const QString& path) {
        QMetaObject::invokeMethod(
            this, [this, path] { card().prepare(path); }, Qt::QueuedConnection);
    });
    m_watcher->start();
}

void AppModel::quitting() {
    restoreMacScreenshotSettings();
    if (m_watcher) m_watcher->stop();
    card().send();
    card().hide();
}

void AppModel::woke() {
    endPauseIfOver();
    applyRouting();
    schedulePauseEnd();
}

// ---------------------------------------------------------------------------------------------
// Appearance, Photos, login item, sweeps

void AppModel::applyAppearance() {
    if (m_services.applyAppearance) m_services.applyAppearance(m_settings.appearance);
}

void AppModel::refreshPhotosAccess() {
    const bool album = !m_settings.destination(DestinationKind::photos).album.isEmpty();
    const PhotosDestination::Access access = m_services.photos.access(album);
    if (access == m_photosAccess) return;
    m_photosAccess = access;
    published(&AppModel::photosAccessChanged);
}

void AppModel::askForPhotos() {
    const bool album = !m_settings.destination(DestinationKind::photos).album.isEmpty();
    QPointer<AppModel> self(this);
    auto request = m_services.photos.request;
    std::thread([self, request, album] {
        const PhotosDestination::Access answer = request(album);
        MainThread::post([self, answer] {
            if (!self) return;
            if (self->m_photosAccess != answer) {
                self->m_photosAccess = answer;
                self->published(&AppModel::photosAccessChanged);
            }
            if (answer == PhotosDestination::Access::denied ||
                answer == PhotosDestination::Access::restricted)
                self->m_services.workspace->reveal(PhotosDestination::accessFile());
        });
    }).detach();
}

bool AppModel::photosFlag() const {
    if (!m_settings.destination(DestinationKind::photos).onByDefault) return false;
    return m_photosAccess == PhotosDestination::Access::denied ||
           m_photosAccess == PhotosDestination::Access::restricted;
}

void AppModel::setLaunchAtLogin(bool on) {
    try {
        LoginItem::set(on, *m_services.loginService);
    } catch (const std::exception& error) {
        record(QStringLiteral("login-item-failed"), {{QStringLiteral("error"), describe(error)}});
        m_loginItemError = QStringLiteral("The system did not change the login item: ") + describe(error);
        published(&AppModel::loginItemErrorChanged);
    }
    m_loginItem = LoginItem::status(*m_services.loginService);
    published(&AppModel::loginItemChanged);
    changeSettings([this](AppSettings& s) { s.launchAtLogin = LoginItem::isOn(m_loginItem); });
}

void AppModel::refreshLoginItem() {
    m_loginItem = LoginItem::status(*m_services.loginService);
    published(&AppModel::loginItemChanged);
}

void AppModel::clearBacklog() {
    if (m_backlogShots == 0) return;
    m_backlogShots = 0;
    published(&AppModel::backlogShotsChanged);
}

void AppModel::sweepRecent() {
    const QDateTime now = clock().now();
    const qint64 days = m_settings.keepRecentDays;
    // The only copies of shots that reached no destination, read from the Shot Log when the sweep
    // first asks about a copy it would delete. A copy and its entry are made together and such a
    // copy is swept once older than its days (at least one), so the entries of one calendar day
    // more name every one still there.
    std::optional<QSet<QString>> onlyCopies;
    const auto onlyCopy = [&](const QString& name) {
        if (!onlyCopies) {
            onlyCopies.emplace();
            const qint64 window = std::clamp<qint64>(days, 1, std::numeric_limits<qint64>::max() - 1) + 1;
            for (const ShotEntry& entry : m_services.shotLog->entries(window, now))
                if (entry.recentName && !entry.dismissed && entry.reachedNoDestination())
                    onlyCopies->insert(*entry.recentName);
        }
        return onlyCopies->contains(name);
    };
    const QStringList removed = m_services.kept.sweep(days, m_settings.keepRecentCount, now, onlyCopy);
    if (!removed.isEmpty()) keptCopiesGone(removed, now);
}

// Entries whose kept copy a sweep deleted say so: no `recentName`, `deletedAt` the moment of the
// sweep, as when the user deletes one.
void AppModel::keptCopiesGone(const QStringList& names, const QDateTime& now) {
    const QSet<QString> gone(names.begin(), names.end());
    const QList<ShotEntry> changed =
        m_services.shotLog->updateEach([&](const ShotEntry& e) -> std::optional<ShotEntry> {
            if (!e.recentName || !gone.contains(*e.recentName)) return std::nullopt;
            ShotEntry next = e;
            next.recentName.reset();
            if (!next.deletedAt) next.deletedAt = now;
            return next;
        });
    for (const ShotEntry& entry : changed)
        followEntry(entry);
    record(QStringLiteral("recent-swept"), {{QStringLiteral("files"), QString::number(names.size())},
                                            {QStringLiteral("entries"), QString::number(changed.size())}});
    announce();
}

bool AppModel::isBusyForRelaunch() const {
    return m_busy >= 1 || m_capturing >= 1 || card().currentShot().has_value();
}

// ---------------------------------------------------------------------------------------------
// Screenshot routing

void AppModel::applyRouting() {
    if (!m_settings.routeMacShortcuts || isPaused()) {
        restoreMacScreenshotSettings();
        return;
    }
    const QString inbox = inboxPath();
    auto& prefs = m_services.screenshots;

    const std::optional<QString> location = prefs.location();
    if (!location) {
        changeSettings([](AppSettings& s) { s.previousScreenshotLocation = QString(); });
        prefs.setLocation(inbox);
    } else if (*location == inbox) {
        if (!m_settings.previousScreenshotLocation) {
            changeSettings([](AppSettings& s) { s.previousScreenshotLocation = QString(); });
            record(QStringLiteral("screencapture-previous-assumed"),
                   {{QStringLiteral("to"), QStringLiteral("Desktop")}});
        }
    } else {
        changeSettings([&](AppSettings& s) { s.previousScreenshotLocation = *location; });
        prefs.setLocation(inbox);
    }

    applyRecordingRouting(inbox);
    if (m_services.screenshotTools) m_services.screenshotTools->route(inbox, m_settings.routeRecordings);

    if (m_settings.hideMacThumbnail) {
        const std::optional<bool> show = prefs.showThumbnail();
        if (show && !*show) return;
        if (!m_settings.previousShowThumbnail)
            changeSettings([&](AppSettings& s) { s.previousShowThumbnail = show.value_or(true); });
        prefs.setShowThumbnail(false);
    } else if (const std::optional<bool> previous = m_settings.previousShowThumbnail) {
        writeThumbnail(*previous);
        changeSettings([](AppSettings& s) { s.previousShowThumbnail.reset(); });
    }
}

// Showing the thumbnail is the system's default: true is written by removing the key.
void AppModel::writeThumbnail(bool show) {
    m_services.screenshots.setShowThumbnail(show ? std::nullopt : std::optional<bool>(false));
}

void AppModel::applyRecordingRouting(const QString& inbox) {
    auto& prefs = m_services.screenshots;
    const std::optional<QString> recording = prefs.recordingLocation();
    if (!m_settings.routeRecordings) {
        restoreMacRecordingSetting();
        return;
    }
    if (!recording || *recording != inbox) {
        changeSettings([&](AppSettings& s) { s.previousRecordingLocation = recording.value_or(QString()); });
        prefs.setRecordingLocation(inbox);
    } else if (!m_settings.previousRecordingLocation) {
        changeSettings([](AppSettings& s) {
            s.previousRecordingLocation = s.previousScreenshotLocation.value_or(QString());
        });
    }
}

void AppModel::restoreMacScreenshotSettings() {
    restoreMacRecordingSetting();
    auto& prefs = m_services.screenshots;
    if (const std::optional<QString> previous = m_settings.previousScreenshotLocation) {
        if (prefs.location() == inboxPath()) prefs.setLocation(previous->isEmpty() ? std::nullopt : previous);
        changeSettings([](AppSettings& s) { s.previousScreenshotLocation.reset(); });
    }
    if (const std::optional<bool> previous = m_settings.previousShowThumbnail) {
        writeThumbnail(*previous);
        changeSettings([](AppSettings& s) { s.previousShowThumbnail.reset(); });
    }
    if (m_services.screenshotTools) m_services.screenshotTools->restore(inboxPath());
}

void AppModel::restoreMacRecordingSetting() {
    auto& prefs = m_services.screenshots;
    if (prefs.recordingLocation() == inboxPath()) {
        const QString previous = m_settings.previousRecordingLocation.value_or(
            m_settings.previousScreenshotLocation.value_or(QString()));
        prefs.setRecordingLocation(previous.isEmpty() ? std::nullopt : std::optional<QString>(previous));
    }
    changeSettings([](AppSettings& s) { s.previousRecordingLocation.reset(); });
}

QString AppModel::previousLocationLabel() const {
    const QString path =
        m_settings.previousScreenshotLocation.value_or(m_services.screenshots.location().value_or(QString()));
    return path.isEmpty() ? QStringLiteral("Desktop") : abbreviatingHome(path);
}

QList<ScreenshotTools::Status> AppModel::screenshotTools() const {
    if (!m_services.screenshotTools) return {};
    return m_services.screenshotTools->statuses();
}

QString AppModel::previousRecordingLocationLabel() const {
    const QString path = m_settings.previousRecordingLocation.value_or(
        m_services.screenshots.recordingLocation().value_or(QString()));
    return path.isEmpty() ? previousLocationLabel() : abbreviatingHome(path);
}

// ---------------------------------------------------------------------------------------------
// Pause

bool AppModel::isPaused() const {
    return Pause::isPaused(m_settings.pausedUntil, clock().now());
}

void AppModel::pause(Pause pause) {
    const QDateTime until = pause.until(clock().now(), QTimeZone::systemTimeZone());
    changeSettings([&](AppSettings& s) { s.pausedUntil = until; });
    record(QStringLiteral("pause"),
           {{QStringLiteral("span"), pause.rawValue()},
            {QStringLiteral("until"),
             until == Pause::forever() ? QStringLiteral("resumed") : IsoDate::format(until)}});
}

void AppModel::resume() {
    if (!m_settings.pausedUntil) return;
    changeSettings([](AppSettings& s) { s.pausedUntil.reset(); });
    record(QStringLiteral("resume"));
}

void AppModel::schedulePauseEnd() {
    if (m_pauseTimer) scheduler().cancel(*m_pauseTimer);
    m_pauseTimer.reset();
    const std::optional<QDateTime> until = m_settings.pausedUntil;
    const QDateTime now = clock().now();
    if (!until || *until == Pause::forever() || *until <= now) return;
    m_pauseTimer = scheduler().after(now.msecsTo(*until) + 500, [this] {
        m_pauseTimer.reset();
        endPauseIfOver();
        record(QStringLiteral("pause-ended"), {{QStringLiteral("how"), QStringLiteral("timer")}});
    });
}

void AppModel::endPauseIfOver() {
    const std::optional<QDateTime> until = m_settings.pausedUntil;
    if (!until || *until > clock().now()) return;
    changeSettings([](AppSettings& s) { s.pausedUntil.reset(); });
    record(QStringLiteral("pause-ended"), {{QStringLiteral("how"), QStringLiteral("found over")}});
}

// ---------------------------------------------------------------------------------------------
// Shot arrival

bool AppModel::inDropbox(const QString& path) {
    const std::optional<QString> dropbox = CloudFolders::dropbox();
    if (!dropbox) return false;
    const QString file = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString screenshots =
        QDir::cleanPath(QDir(*dropbox).absoluteFilePath(QStringLiteral("Screenshots")));
    return Paths::isInside(file, screenshots);
}

QSet<DestinationKind> AppModel::cardDefaults() const {
    if (m_settings.cardDefaults == CardDefaults::lastShot && m_lastEntry && !m_lastEntry->dismissed &&
        !m_lastEntry->isPrivate.value_or(false)) {
        QSet<DestinationKind> kinds;
        for (const Delivery& delivery : m_lastEntry->deliveries)
            if (delivery.ok) kinds.insert(delivery.kind);
        if (!kinds.isEmpty()) return kinds;
    }
    return m_settings.defaultsOn();
}

bool AppModel::cardKeep() const {
    switch (m_settings.keepMode) {
    case KeepMode::keep:
        return true;
    case KeepMode::discard:
    case KeepMode::never:
        return false;
    case KeepMode::last:
        if (!m_lastEntry) return true;
        return m_lastEntry->dismissed || m_lastEntry->isPrivate.value_or(false) || m_lastEntry->recentName ||
               m_lastEntry->deletedAt;
    }
    return true;
}

void AppModel::shotArrived(const QString& url, std::optional<Shot> ready) {
    // A shot that an earlier run delivered and did not live to log (its file was still young at
    // this start): logged as caught while off with what was delivered, not shown or sent again.
    if (m_journalPending.contains(QDir::cleanPath(url))) {
        backlogArrived({url});
        return;
    }
    const QString name = fileName(url);
    if (!ready) ready = Shot::read(url);
    if (!ready) {
        record(QStringLiteral("shot-unreadable"), {{QStringLiteral("name"), name}});
        return;
    }
    const Shot shot = *ready;
    record(QStringLiteral("shot"), {{QStringLiteral("name"), name},
                                    {QStringLiteral("bytes"), QString::number(shot.bytes)},
                                    {QStringLiteral("px"), shot.caption()}});
    if (!inDropbox(url) && m_dropboxTakingShots) {
        m_dropboxTakingShots = false;
        published(&AppModel::dropboxTakingShotsChanged);
    }

    QSet<DestinationKind> on = cardDefaults();
    auto handoff = std::make_shared<Handoff>();
    if (on.contains(DestinationKind::clipboard)) {
        handoff->saved = m_services.clipboard.save();
        const ClipboardForm form = m_settings.clipboardForm;
        if (const std::optional<qint64> change = copyOwn(url, form)) {
            handoff->change = change;
            handoff->preCopied = true;
            handoff->form = form;
        } else {
            on.remove(DestinationKind::clipboard);
        }
    }

    QPointer<AppModel> self(this);
    card().present(shot, on, m_settings.cardSeconds, m_settings.cardCorner,
                   [self, shot, handoff](const ShotCard::Result& result) {
                       if (!self) return;
                       QMetaObject::invokeMethod(
                           self.data(),
                           [self, shot, handoff, result] {
                               if (self) self->finish(shot, result, *handoff);
                           },
                           Qt::QueuedConnection);
                   });
    if (const std::optional<QRect> shown = card().shownRect()) Q_EMIT cardShown(*shown);
}

// ---------------------------------------------------------------------------------------------
// Finishing

void AppModel::finish(const Shot& shot, const ShotCard::Result& result, const Handoff& handoff) {
    const bool preCopied = handoff.preCopied;
    auto run = std::make_shared<FinishRun>();
    run->busy = std::make_shared<BusyToken>(this);
    run->shot = shot;
    run->result = result;
    run->preCopied = preCopied;
    run->saved = handoff.saved;
    run->change = handoff.change;
    run->copiedForm = handoff.form;
    run->on = result.dismissed ? QSet<DestinationKind>() : result.on;
    auto& clipboard = m_services.clipboard;

    if (!result.dismissed) {
        if (result.markedUp) {
            run->shot = run->shot.reread();
            if (preCopied && run->on.contains(DestinationKind::clipboard)) {
                const ClipboardForm form = m_settings.clipboardForm;
                // Our own copy again: the change count and the form follow it.
                if (const std::optional<qint64> change = copyOwn(run->shot.url, form)) {
                    run->change = change;
                    run->copiedForm = form;
                }
            }
            record(QStringLiteral("shot-marked-up"),
                   {{QStringLiteral("name"), fileName(run->shot.url)},
                    {QStringLiteral("bytes"), QString::number(run->shot.bytes)}});
        }
        // On its way from here: a start after an end in the middle logs it, never sends it again.
        if (m_services.journal) m_services.journal->begin(run->shot.id, run->shot.url, result.isPrivate);
        if (result.isPrivate) {
            finishPrivately(run);
            return;
        }
        if (result.makeDefault) makeDefault(run->on);
    }

    const Deliverer::Answered answered = noting(run->shot, false);
    // The clipboard: credit the copy made before the card, or put back what it held.
    if (preCopied && run->on.contains(DestinationKind::clipboard)) {
        run->deliveries << Delivery(DestinationKind::clipboard, true);
        if (answered) answered(run->deliveries.last());
        run->on.remove(DestinationKind::clipboard);
    } else if (preCopied && run->saved && run->change) {
        clipboard.restore(*run->saved, *run->change);
    }

    // A shot that lies in Dropbox's Screenshots folder is there already.
    run->inDropbox = inDropbox(run->shot.url);
    if (run->inDropbox) {
        run->on.remove(DestinationKind::dropbox);
        if (!result.dismissed) run->deliveries << Delivery(DestinationKind::dropbox, true, run->shot.url);
    }

    const AppSettings snapshot = m_settings;
    QPointer<AppModel> self(this);
    if (!run->on.contains(DestinationKind::clipboard)) {
        m_services.router->deliver(
            run->shot, run->on, snapshot,
            [self, run](const QList<Delivery>& results) {
                if (self) self->delivered(run, results);
            },
            answered);
        return;
    }
    // The clipboard goes first and alone, as the delivery always does it; the change count read
    // right after its copy tells later whether the user copied something else since.
    m_services.router->deliver(
        run->shot, {DestinationKind::clipboard}, snapshot,
        [self, run, snapshot, answered](const QList<Delivery>& first) {
            if (!self) return;
            const bool copied =
                std::any_of(first.begin(), first.end(), [](const Delivery& d) { return d.ok; });
            if (copied) {
                run->change = self->m_services.clipboard.changeCount();
                run->copiedForm = snapshot.clipboardForm;
            }
            QSet<DestinationKind> rest = run->on;
            rest.remove(DestinationKind::clipboard);
            self->m_services.router->deliver(
                run->shot, rest, snapshot,
                [self, run, first](const QList<Delivery>& others) {
                    if (self) self->delivered(run, first + others);
                },
                answered);
        },
        answered);
}

std::function<void(const Delivery&)> AppModel::noting(const Shot& shot, bool isPrivate) const {
    if (!m_services.journal) return {};
    return [journal = m_services.journal, id = shot.id, file = shot.url, isPrivate](const Delivery& delivery) {
        journal->note(id, file, delivery, isPrivate);
    };
}

void AppModel::settled(const Shot& shot) {
    if (m_services.journal) m_services.journal->settled(shot.id);
}

void AppModel::makeDefault(const QSet<DestinationKind>& on) {
    AppSettings copy = m_settings;
    for (DestinationKind kind : allCases<DestinationKind>()) {
        DestinationSettings entry = copy.destination(kind);
        entry.onByDefault = on.contains(kind);
        copy.destinations[kind] = entry;
    }
    copy.cardDefaults = CardDefaults::switches;
    setSettings(copy);
    record(QStringLiteral("defaults-from-card"), {{QStringLiteral("on"), ShotCard::onField(on)}});
}

void AppModel::delivered(std::shared_ptr<FinishRun> run, const QList<Delivery>& results) {
    run->deliveries += results;
    const QList<Delivery>& deliveries = run->deliveries;
    const Shot& shot = run->shot;
    const QString name = fileName(shot.url);
    const bool dismissed = run->result.dismissed;
    const AppSettings& settings = m_settings; // read again: the user may have changed them meanwhile

    const bool failed =
        std::any_of(deliveries.begin(), deliveries.end(), [](const Delivery& d) { return !d.ok; });
    const bool received =
        std::any_of(deliveries.begin(), deliveries.end(), [](const Delivery& d) { return d.ok; });
    const bool onClipboard = std::any_of(deliveries.begin(), deliveries.end(), [](const Delivery& d) {
        return d.kind == DestinationKind::clipboard && d.ok;
    });
    const bool clipboardHoldsMovie = onClipboard && shot.isMovie;
    const bool clipboardHoldsPath =
        onClipboard && run->copiedForm.value_or(settings.clipboardForm) == ClipboardForm::path;

    // Keep the file, or remove it.
    qint64 days = 0;
    if (!dismissed) {
        const bool userKeeps = run->result.keep && settings.keepMode != KeepMode::never;
        // A shot that no destination received is never thrown away.
        const bool kept = failed || clipboardHoldsMovie || clipboardHoldsPath || userKeeps || !received;
        if (!kept) {
            record(QStringLiteral("shot-not-kept"),
                   {{QStringLiteral("name"), name}, {QStringLiteral("mode"), rawValue(settings.keepMode)}});
        } else {
            days = std::max<qint64>(1, settings.keepRecentDays);
            if (!userKeeps) {
                QString reason;
                if (failed)
                    reason = QStringLiteral("shot-kept-after-failure");
                else if (clipboardHoldsPath)
                    reason = QStringLiteral("shot-kept-for-path");
                else if (clipboardHoldsMovie)
                    reason = QStringLiteral("shot-kept-for-clipboard");
                else
                    reason = QStringLiteral("shot-kept-undelivered");
                record(reason, {{QStringLiteral("name"), name}});
            }
        }
    }
    const std::optional<QString> recentName =
        run->inDropbox ? m_services.kept.keepCopy(shot.url, days) : m_services.kept.keep(shot.url, days);

    if (recentName) {
        if (!run->inDropbox && clipboardHoldsMovie) {
            // The clipboard refers to the inbox file, which has just moved: point it at the kept
            // copy, unless somebody copied something else since our own copy.
            const QString keptPath = QDir(Paths::recent()).filePath(*recentName);
            auto& clipboard = m_services.clipboard;
            if (run->change && clipboard.unchangedSince(*run->change)) {
                clipboard.copy(keptPath, run->copiedForm.value_or(settings.clipboardForm));
            } else {
                record(QStringLiteral("movie-clipboard-not-followed"),
                       {{QStringLiteral("why"), QStringLiteral("the clipboard changed")}});
            }
        }
    }

    const ShotEntry entry(shot, clock().now(), recentName, deliveries, dismissed, std::nullopt, std::nullopt,
                          std::nullopt,
                          (run->result.textCopied && !dismissed) ? std::optional<bool>(true) : std::nullopt,
                          (run->result.markedUp && !dismissed) ? std::optional<bool>(true) : std::nullopt);
    m_services.shotLog->append(entry);
    settled(shot);
    setLastEntry(entry);
    // After the entry is written, so that the sweep knows whether this copy is a shot's only one.
    if (recentName) sweepRecent();

    if (m_settings.playSound && !dismissed) m_services.sounds->play(QStringLiteral("Pop"));

    const bool seen = card().showOutcome(deliveries, shot.id);
    if (failed && !seen) {
        QStringList labels;
        for (const Delivery& delivery : deliveries)
            if (!delivery.ok) labels << label(delivery.kind);
        setUnseenFailure(QStringLiteral("A shot did not reach ") + labels.join(QStringLiteral(", ")),
                         entry.id);
    }

    refreshPhotosAccess();
    run->busy->release();
}

void AppModel::finishPrivately(std::shared_ptr<FinishRun> run) {
    if (run->preCopied && run->saved && run->change) m_services.clipboard.restore(*run->saved, *run->change);
    QPointer<AppModel> self(this);
    m_services.router->deliverPrivately(
        run->shot, m_settings,
        [self, run](const Delivery& delivery) {
            if (self) self->deliveredPrivately(run, delivery);
        },
        noting(run->shot, true));
}

void AppModel::deliveredPrivately(std::shared_ptr<FinishRun> run, const Delivery& delivery) {
    const Shot& shot = run->shot;
    const QString name = fileName(shot.url);
    run->inDropbox = inDropbox(shot.url);

    std::optional<QString> recentName;
    if (!delivery.ok) {
        const qint64 days = std::max<qint64>(1, m_settings.keepRecentDays);
        recentName =
            run->inDropbox ? m_services.kept.keepCopy(shot.url, days) : m_services.kept.keep(shot.url, days);
        record(QStringLiteral("shot-kept-after-failure"),
               {{QStringLiteral("name"), name}, {QStringLiteral("private"), kTrue}});
    } else if (!run->inDropbox) {
        m_services.kept.keep(shot.url, 0);
    }

    // A private shot stays marked private, also when a copy was kept after a failure: every later
    // road (resend, paste the other form, the card's defaults) must see it as private.
    const ShotEntry entry(shot, clock().now(), recentName, {delivery}, false, std::nullopt, true);
    m_services.shotLog->append(entry);
    settled(shot);
    setLastEntry(entry);

    record(QStringLiteral("shot-private"),
           {{QStringLiteral("name"), name},
            {QStringLiteral("ok"), delivery.ok ? kTrue : kFalse},
            {QStringLiteral("clipboard-restored"), run->preCopied ? kTrue : kFalse}});
    if (m_settings.playSound) m_services.sounds->play(QStringLiteral("Pop"));

    const bool seen = card().showOutcome({delivery}, shot.id);
    if (!delivery.ok && !seen)
        setUnseenFailure(QStringLiteral("A private shot did not reach Photos"), entry.id);

    refreshPhotosAccess();
    run->busy->release();
}

// ---------------------------------------------------------------------------------------------
// Captures from the global shortcuts

void AppModel::capture(Capture::Mode mode) {
    ++m_capturing;
    const int screens = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                            ? int(QGuiApplication::screens().size())
                            : 1;
    QPointer<AppModel> self(this);
    m_services.capture(mode, screens, [self, mode](const Capture::Outcome& outcome) {
        if (!self) return;
        --self->m_capturing;
        const std::optional<QString> failure = captureFailure(mode, outcome);
        if (self->m_lastCaptureFailure == failure) return;
        self->m_lastCaptureFailure = failure;
        self->published(&AppModel::lastCaptureFailureChanged);
    });
}

// ---------------------------------------------------------------------------------------------
// Paste the other form

std::optional<QString> AppModel::newestShotFile() const {
    if (const std::optional<Shot> shot = card().currentShot()) return shot->url;
    if (!m_lastEntry || m_lastEntry->dismissed || m_lastEntry->isPrivate.value_or(false)) return std::nullopt;
    return keptFile(*m_lastEntry);
}

void AppModel::pasteOtherForm() {
    const ClipboardForm other =
        m_settings.clipboardForm == ClipboardForm::image ? ClipboardForm::path : ClipboardForm::image;
    const QString form = rawValue(other);
    const auto beep = [this] {
        if (m_services.beep) m_services.beep();
    };

    const std::optional<QString> file = newestShotFile();
    if (!file) {
        beep();
        record(QStringLiteral("paste-other-no-shot"), {{QStringLiteral("form"), form}});
        return;
    }
    const Clipboard::Saved saved = m_services.clipboard.save();
    const std::optional<qint64> copied = copyOwn(*file, other);
    if (!copied) {
        beep();
        record(QStringLiteral("paste-other-failed"), {{QStringLiteral("form"), form}});
        return;
    }
    const qint64 change = *copied;

    KeyPoster& poster = m_services.keyPoster ? *m_services.keyPoster : KeyPoster::system();
    if (poster.isTrusted()) {
        QPointer<AppModel> self(this);
        scheduler().after(200, [self, &poster, saved, change, form] {
            if (!self) return;
            const bool pasted = poster.postPaste();
            self->record(
                QStringLiteral("paste-other"),
                {{QStringLiteral("form"), form},
                 {QStringLiteral("pasted"), pasted ? QStringLiteral("true") : QStringLiteral("false")}});
            self->scheduler().after(800, [self, saved, change] {
                if (self) self->m_services.clipboard.restore(saved, change);
            });
        });
        return;
    }

    // Keys cannot be posted here: the clipboard keeps the other form for the user to paste.
    record(QStringLiteral("paste-other"), {{QStringLiteral("form"), form},
                                           {QStringLiteral("pasted"), QStringLiteral("false")},
                                           {QStringLiteral("why"), QStringLiteral("no Accessibility")}});
    if (m_askedAccessibility) return;
    m_askedAccessibility = true;
    poster.requestTrust();
}
