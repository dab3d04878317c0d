// The application model: how it is made, what it publishes, its start and quit, the look, the
// photo library's permission, the login item and the sweeps of the kept copies.

#include "model/AppModel.h"
#include "model/AppModelInternals.h"
#include "model/MinimalCard.h"
#include "model/WindowRequests.h"

#include "intake/InboxWatcher.h"
#include "platform/MainThread.h"
#include "platform/SecretStore.h"
#include "platform/SerialQueue.h"
#include "platform/ThreadsAtExit.h"
#include "platform/SystemLog.h"
#include "platform/Workspace.h"
#include "records/Keychain.h"
#include "records/Paths.h"
#include "records/ShotLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <utility>

// ---------------------------------------------------------------------------------------------
// Creation and published state

AppModel::AppModel(AppServices services, QObject* parent) : QObject(parent), m_services(std::move(services)) {
    m_settings = m_services.loadSettings();
    m_askedToUnlock = m_settings.logLock.askToUnlock;
    HotKeys::Actions actions;
    actions.pasteOther = [this] { pasteOtherForm(); };
    actions.capture = [this](Capture::Mode mode) { capture(mode); };
    m_hotKeys = std::make_unique<HotKeys>(
        std::move(actions), m_services.hotKeyBackend ? *m_services.hotKeyBackend : HotKeyBackend::system(),
        scheduler());
    // The shortcuts changed by themselves (a later refusal, another shortcut service): the windows
    // that show them read them again at changed().
    m_hotKeys->setChangedHandler([this] { changedLater(); });
    // Taken after the backend's word has run its course: the change registers the keys again.
    m_hotKeys->setDesktopChangeHandler([this](const std::function<void(AppSettings&)>& change) {
        QMetaObject::invokeMethod(this, [this, change] { changeSettings(change); }, Qt::QueuedConnection);
    });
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
    if (m_services.journal)
        m_services.journal->whenInMemory([self] {
            MainThread::post([self] {
                if (self) self->published(&AppModel::journalInMemoryChanged);
            });
        });
    // Link counts as not set up while its secret sits in a locked keyring (ShotCard::keptOff()).
    Keychain::watchLocked(this, [this] { published(&AppModel::linkKeyringChanged); });
}

AppModel::~AppModel() {
    FlightRecorder::shared().removeProblemListener(m_recorderListener);
    if (m_services.journal) m_services.journal->whenInMemory({});
    if (m_watcher) m_watcher->stop();
    m_watcher.reset();
    m_files.reset(); // a sweep under way ends first: it uses the services
    // Edits the files thread had not taken up yet are done here, now that it is gone.
    if (m_edits) m_edits->run();
    if (m_sweepTimer) scheduler().cancel(*m_sweepTimer);
    if (m_linesRetry) scheduler().cancel(*m_linesRetry);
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
    changedLater();
}

void AppModel::changedLater() {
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
// Start and quit

void AppModel::followKeyring() {
    SecretStore::watchChanges(this, [this] {
        if (m_settings.link.isConfigured()) Keychain::recheck(Keychain::linkSecret);
    });
}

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
    // What an earlier build left readable by others becomes the user's alone, off the main thread,
    // on a thread the application's exit waits for within its bound.
    ThreadsAtExit::start([support = Paths::support()] { Paths::makePrivate(support); });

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
    // The kept copies for the menu are looked for first: the start's sweep may take a while.
    refreshKept();
    sweepLogAndRecent();

    QPointer<AppModel> self(this);
    m_sweepTimer = scheduler().every(3600 * 1000, [self] {
        if (!self) return;
        self->writeWaitingLines();
        self->sweepLogAndRecent();
    });

    if (m_services.observeWake)
        m_services.observeWake([self] {
            if (self) self->woke();
        });

    // Deliveries of shots that an earlier run did not live to log: the backlog folds them in, and so
    // does the arrival of a file that was still young. What no file claimed within a minute (its
    // file went away meanwhile) is forgotten.
    DeliveryJournal::Taken journaled;
    if (m_services.journal) journaled = m_services.journal->take(Paths::recent());
    m_journalPending = std::move(journaled.pending);
    settleLoggedJournaled();
    writeJournaledLines(journaled.lines);
    loggedKeptJournaled();
    keepSetAside(journaled.setAside);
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
                this, [this, path, shot] { arrived(path, shot); }, Qt::QueuedConnection);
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
    m_watcher->setDeafHandler([this](bool deaf) {
        QMetaObject::invokeMethod(
            this,
            [this, deaf] {
                if (std::exchange(m_inboxUnwatched, deaf) != deaf)
                    published(&AppModel::inboxUnwatchedChanged);
            },
            Qt::QueuedConnection);
    });
    m_watcher->start();
}

void AppModel::arrived(const QString& path, const std::optional<Shot>& shot) {
    m_arrivals.push_back({path, shot});
    takeArrivalsLater();
}

void AppModel::takeArrivalsLater() {
    if (m_quitting || m_arrivalsPosted || m_arrivals.empty()) return;
    m_arrivalsPosted = true;
    QPointer<AppModel> self(this);
    // Queued behind whatever else waits for the main thread: events that come in meanwhile (input,
    // paints, timers) are handled before the next share.
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self) return;
            self->m_arrivalsPosted = false;
            self->takeArrivals();
        },
        Qt::QueuedConnection);
}

void AppModel::takeArrivals() {
    if (m_quitting || m_arrivals.empty()) return;
    // A burst (a folder of pictures dropped at once) is taken a share at a time, at least one shot
    // per turn of the event loop, so that the main thread keeps answering between the shares.
    constexpr qint64 shareMs = 8;
    QElapsedTimer spent;
    spent.start();
    do {
        const auto [path, shot] = m_arrivals.front();
        m_arrivals.pop_front();
        shotArrived(path, shot);
    } while (!m_arrivals.empty() && spent.elapsed() < shareMs);
    takeArrivalsLater();
}

void AppModel::quitting() {
    // Shots that came in but have no card yet stay in the inbox for the next start's backlog: the
    // waits below serve events, and none may bring a card up behind the one being sent.
    m_quitting = true;
    if (m_watcher) m_watcher->stop();
    m_arrivals.clear();
    // The Shot Log's edits the person asked for are done before the exit: not behind a sweep.
    runEditsAside();
    // What must not be lost comes first. The card's shot goes where the person chose, its finishing
    // taken up at once, so that the delivery journal knows it is on its way before anything else of
    // the quit can hold the process up; then the screenshot tools stop saving into the inbox.
    card().send();
    card().hide();
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    restoreMacScreenshotSettings();
    // The deliveries answer on this thread: its events are served while the quit waits for them.
    const auto underWay = [this] { return m_busy + m_finishing; };
    if (underWay() > 0) {
        QEventLoop loop;
        QTimer bound;
        bound.setSingleShot(true);
        connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
        connect(this, &AppModel::busyChanged, &loop, [&loop, underWay] {
            if (underWay() == 0) loop.quit();
        });
        bound.start(quitDeliveryPatienceMs);
        loop.exec();
    }
    // Lines that waited for room go in now where there is room again; the journal holds the others
    // for the next start.
    writeWaitingLines();
    if (underWay() > 0) {
        record(QStringLiteral("quit-unfinished"), {{QStringLiteral("shots"), QString::number(underWay())}});
        if (m_services.journal) m_services.journal->quitUnfinished();
    }
    // Last, the global shortcuts: taking them out of a desktop's shortcut service waits on the
    // desktop, which may not answer, and a key it ran meanwhile only starts the next copy.
    m_hotKeys->letGo();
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

void AppModel::askForPhotos() {
    const bool album = !m_settings.destination(DestinationKind::photos).album.isEmpty();
    QPointer<AppModel> self(this);
    auto request = m_services.photos.request;
    const quint64 asked = ++m_photosAsked;
    // On a thread of its own (the library may wait for the person's answer), one of those the
    // application's exit waits for within its bound.
    ThreadsAtExit::start([self, request, album, asked] {
        const PhotosDestination::Access answer = request(album);
        MainThread::post([self, answer, asked] {
            if (!self || !self->takesPhotosAnswer(asked)) return;
            if (self->m_photosAccess != answer) {
                self->m_photosAccess = answer;
                self->published(&AppModel::photosAccessChanged);
            }
            if (answer == PhotosDestination::Access::denied ||
                answer == PhotosDestination::Access::restricted)
                self->m_services.workspace->reveal(PhotosDestination::accessFile());
        });
    });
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
    m_sweepAgain = true;
    if (m_sweepAsked || m_sweepRunning) return; // the sweep to come takes this ask in
    m_sweepAsked = true;
    // At the next turn of the event loop: the shots finished in this one are all in by then.
    QPointer<AppModel> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self) return;
            self->m_sweepAsked = false;
            self->startSweep();
        },
        Qt::QueuedConnection);
}

void AppModel::sweepLogAndRecent() {
    m_logSweepDue = true;
    sweepRecent();
}

SerialQueue& AppModel::files() {
    if (!m_files) m_files = std::make_unique<SerialQueue>("model-files");
    if (!m_edits) m_edits = std::make_shared<Edits>();
    return *m_files;
}

void AppModel::startSweep() {
    if (m_sweepRunning || !m_sweepAgain) return;
    m_sweepAgain = false;
    m_sweepRunning = true;
    SerialQueue& queue = files();
    const QDateTime now = clock().now();
    const qint64 days = m_settings.keepRecentDays;
    const qint64 count = m_settings.keepRecentCount;
    const auto sweep = m_services.kept.sweep;
    ShotLog* const log = m_services.shotLog;
    const std::optional<qint64> logDays =
        std::exchange(m_logSweepDue, false) ? std::optional(m_settings.keepLogDays) : std::nullopt;
    const quint64 keptAsOf = m_keptChanges;
    const std::shared_ptr<Edits> edits = m_edits;
    QPointer<AppModel> self(this);
    queue.start([self, now, days, count, sweep, log, logDays, keptAsOf, edits] {
        // The Shot Log is read whole here, never on the main thread: lines routed meanwhile find it
        // busy and wait for swept().
        if (logDays) log->sweep(*logDays, now);
        // The only copies of shots that reached no destination, read from the Shot Log when the
        // sweep first asks about a copy it would delete. A copy and its entry are made together and
        // such a copy is swept once older than its days (at least one), so the entries of one
        // calendar day more name every one still there.
        std::optional<QSet<QString>> onlyCopies;
        const auto onlyCopy = [&](const QString& name) {
            if (!onlyCopies) {
                onlyCopies.emplace();
                const qint64 window = std::clamp<qint64>(days, 1, std::numeric_limits<qint64>::max() - 1) + 1;
                for (const ShotEntry& entry : log->entries(window, now))
                    if (entry.recentName && !entry.dismissed && entry.reachedNoDestination())
                        onlyCopies->insert(*entry.recentName);
            }
            return onlyCopies->contains(name);
        };
        const QStringList removed = sweep(days, count, now, onlyCopy);
        // Entries whose kept copy the sweep deleted say so: no `recentName`, `deletedAt` the moment
        // of the sweep, as when the user deletes one.
        QList<ShotEntry> changed;
        if (!removed.isEmpty()) {
            const QSet<QString> gone(removed.begin(), removed.end());
            changed = log->updateEach([&](const ShotEntry& e) -> std::optional<ShotEntry> {
                if (!e.recentName || !gone.contains(*e.recentName)) return std::nullopt;
                ShotEntry next = e;
                next.recentName.reset();
                if (!next.deletedAt) next.deletedAt = now;
                return next;
            });
        }
        // The edits asked meanwhile go before the look, which then sees them.
        edits->run();
        const QList<ShotEntry> kept = lookForKept(*log, days, now);
        MainThread::post([self, removed, changed, keptAsOf, kept] {
            if (self) self->swept(removed, changed, keptAsOf, kept);
        });
    });
}

void AppModel::swept(const QStringList& names, const QList<ShotEntry>& changed, quint64 keptAsOf,
                     const QList<ShotEntry>& kept) {
    m_sweepRunning = false;
    takeKept(keptAsOf, kept);
    // Lines that found the log busy with the sweep's rewrite go in now.
    writeWaitingLines();
    if (!names.isEmpty()) {
        for (const ShotEntry& entry : changed)
            followEntry(entry);
        record(QStringLiteral("recent-swept"), {{QStringLiteral("files"), QString::number(names.size())},
                                                {QStringLiteral("entries"), QString::number(changed.size())}});
        announce();
    }
    // Asked again while this one ran (a shot kept meanwhile, the settings changed): once more.
    if (m_sweepAgain) {
        m_sweepAgain = false;
        sweepRecent();
    }
}

bool AppModel::takesPhotosAnswer(quint64 asked) {
    if (asked < m_photosAnswered) return false;
    m_photosAnswered = asked;
    return true;
}

void AppModel::refreshPhotosAccess() {
    if (m_photosCheck) {
        m_photosAgain = true;
        return;
    }
    m_photosCheck = true;
    m_photosAgain = false;
    SerialQueue& queue = files();
    const bool album = !m_settings.destination(DestinationKind::photos).album.isEmpty();
    const auto access = m_services.photos.access;
    QPointer<AppModel> self(this);
    const quint64 asked = ++m_photosAsked;
    queue.start([self, access, album, asked, edits = m_edits] {
        const PhotosDestination::Access answer = access(album);
        edits->run();
        MainThread::post([self, answer, asked] {
            if (!self) return;
            self->m_photosCheck = false;
            if (self->takesPhotosAnswer(asked) && answer != self->m_photosAccess) {
                self->m_photosAccess = answer;
                self->published(&AppModel::photosAccessChanged);
            }
            if (self->m_photosAgain) self->refreshPhotosAccess();
        });
    });
}

bool AppModel::isBusyForRelaunch() const {
    return m_busy >= 1 || m_capturing >= 1 || card().currentShot().has_value();
}
