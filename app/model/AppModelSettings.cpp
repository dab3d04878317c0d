// The application model's settings road: every change of the settings saved and applied, the
// settings file watched for edits made outside, the routing of the system's screenshots into the
// inbox and back, and pauses.

#include "model/AppModel.h"
#include "model/AppModelInternals.h"

#include "platform/Clock.h"
#include "records/IsoDate.h"
#include "model/UpdateHooks.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimeZone>

// ---------------------------------------------------------------------------------------------
// Settings

void AppModel::changeSettings(const std::function<void(AppSettings&)>& change) {
    // The change works on a copy, so m_settings stays untouched until setSettings() has compared,
    // merged and stored the result.
    AppSettings next = m_settings;
    change(next);
    setSettings(next);
}

void AppModel::setSettings(const AppSettings& value) {
    // Setting equal values does nothing: no read of the file, no save, no effects. Callers such as
    // restoreMacRecordingSetting() rely on this when they clear a field that may be clear already.
    if (value == m_settings) return;
    AppSettings next = value;
    // An edit of the file made outside and not read yet comes first; this change is made again on
    // top of it, so the save keeps both.
    if (m_services.readSettingsEdit) {
        const SettingsFile::Edit edit = m_services.readSettingsEdit();
        if (edit.kind == SettingsFile::Edit::Kind::changed) {
            record(QStringLiteral("settings-changed-outside"));
            // The merge takes the outside edit, the live settings both sides started from, and the
            // value asked for. Comparing with the middle one tells which fields this change
            // touched.
            next = AppSettings::merged(edit.value, m_settings, value);
        }
    }
    adoptSettings(next, true);
}

// Stores new settings and runs their effects. Effects may call setSettings() and so come back here
// before the outer call has returned; the comparison on the first line ends that recursion once an
// effect no longer alters anything.
void AppModel::adoptSettings(const AppSettings& next, bool save) {
    if (next == m_settings) return;
    const AppSettings old = m_settings;
    // Stored before the signal, the save and the effects, because saveSettings() and the observer
    // read m_settings and not the argument.
    m_settings = next;
    // Only ever turned on here: a later change that clears askToUnlock does not take it back.
    m_askedToUnlock = m_askedToUnlock || next.logLock.askToUnlock;
    published(&AppModel::settingsChanged);
    if (save) saveSettings();
    settingsObserver(old);
}

// Writes the live settings. A std::exception from the save is caught, so the new settings stay in
// force in memory and their effects still run. The flag limits the noise: three failed saves
// followed by a good one give one log record and two signals, one at the first failure and one at
// the recovery.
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
    // Without a path or a reader there is nothing to act on, so m_settingsWatch stays null.
    if (path.isEmpty() || !m_services.readSettingsEdit) return;
    const QString folder = QFileInfo(path).absolutePath();
    m_settingsWatch = std::make_unique<QFileSystemWatcher>();
    // A file replaced by a rename is a new file: it is watched again after every change.
    const auto arm = [this, path, folder] {
        // The folder is watched as well as the file, since the watcher drops a file that is
        // removed or renamed away; the folder's signal then tells when a file of that name is
        // back. Paths already watched, or not there yet, are skipped.
        if (!m_settingsWatch->directories().contains(folder) && QFileInfo(folder).isDir())
            m_settingsWatch->addPath(folder);
        if (!m_settingsWatch->files().contains(path) && QFileInfo::exists(path))
            m_settingsWatch->addPath(path);
    };
    arm();
    // The timer's callback is held by the scheduler and may outlive the model, so it goes through
    // a guarded pointer.
    QPointer<AppModel> self(this);
    const auto changed = [self, arm] {
        if (!self) return;
        arm();
        Scheduler& scheduler = self->scheduler();
        // Each change restarts the wait. Changes at 0, 100 and 200 ms lead to a single read at
        // about 450 ms.
        if (self->m_settingsReadTimer) scheduler.cancel(*self->m_settingsReadTimer);
        self->m_settingsReadTimer = scheduler.after(250, [self] {
            if (!self) return;
            // Cleared before the read, so a later change does not try to cancel a timer that has
            // already fired.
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
    // A copy, because the effects below may change m_settings while this runs. The comparisons
    // stay about this one change; a nested change gets its own observer call with its own old
    // value.
    const AppSettings now = m_settings;
    // A pause counts as a routing change: applyRouting() gives the system its own settings back
    // while paused and takes them over again afterwards.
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
// Screenshot routing

void AppModel::applyRouting() {
    // Both cases undo the routing, so calling this again with routing off or paused is harmless.
    if (!m_settings.routeMacShortcuts || isPaused()) {
        restoreMacScreenshotSettings();
        return;
    }
    const QString inbox = inboxPath();
    auto& prefs = m_services.screenshots;

    const std::optional<QString> location = prefs.location();
    if (!location) {
        // An empty string records that no location was set, while an absent value means nothing is
        // remembered. In each branch the old location is remembered before the inbox replaces it,
        // as it could not be read back afterwards.
        changeSettings([](AppSettings& s) { s.previousScreenshotLocation = QString(); });
        prefs.setLocation(inbox);
    } else if (*location == inbox) {
        // The inbox is already in place but no earlier folder is known, so the default is assumed.
        // With a remembered folder this branch leaves it alone; storing the inbox itself would
        // make a later restore point back at the inbox.
        if (!m_settings.previousScreenshotLocation) {
            changeSettings([](AppSettings& s) { s.previousScreenshotLocation = QString(); });
            record(QStringLiteral("screencapture-previous-assumed"),
                   {{QStringLiteral("to"), QStringLiteral("Desktop")}});
        }
    } else {
        changeSettings([&](AppSettings& s) { s.previousScreenshotLocation = *location; });
        prefs.setLocation(inbox);
    }

    // Comes after the screenshot location is settled, because the recording's fallback reads
    // previousScreenshotLocation.
    applyRecordingRouting(inbox);
    if (m_services.screenshotTools) m_services.screenshotTools->route(inbox, m_settings.routeRecordings);

    if (m_settings.hideMacThumbnail) {
        const std::optional<bool> show = prefs.showThumbnail();
        // The thumbnail is already off, so nothing is written and no earlier value is remembered
        // here.
        if (show && !*show) return;
        // A value remembered earlier is kept. An unset preference is remembered as true, the
        // system's default.
        if (!m_settings.previousShowThumbnail)
            changeSettings([&](AppSettings& s) { s.previousShowThumbnail = show.value_or(true); });
        prefs.setShowThumbnail(false);
    } else if (const std::optional<bool> previous = m_settings.previousShowThumbnail) {
        // Hiding was switched off while routing goes on: the remembered choice is written back,
        // then forgotten so it is not applied twice.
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
    // Recordings go elsewhere or have no location of their own; the latter is remembered as an
    // empty string.
    if (!recording || *recording != inbox) {
        changeSettings([&](AppSettings& s) { s.previousRecordingLocation = recording.value_or(QString()); });
        prefs.setRecordingLocation(inbox);
    } else if (!m_settings.previousRecordingLocation) {
        // Recordings already go to the inbox with nothing remembered, so they borrow the folder
        // screenshots had before, or empty if that is unknown too.
        changeSettings([](AppSettings& s) {
            s.previousRecordingLocation = s.previousScreenshotLocation.value_or(QString());
        });
    }
}

void AppModel::restoreMacScreenshotSettings() {
    // Must run first: it may fall back on previousScreenshotLocation, which is cleared just below.
    restoreMacRecordingSetting();
    auto& prefs = m_services.screenshots;
    if (const std::optional<QString> previous = m_settings.previousScreenshotLocation) {
        // Written only while the location is still the inbox, so a folder chosen elsewhere in the
        // meantime is kept. The remembered value is dropped either way.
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
        // The recording's own earlier folder wins, then the screenshots' one, then none. A
        // remembered empty string counts as an answer and stops the search, so the location is
        // then unset.
        const QString previous = m_settings.previousRecordingLocation.value_or(
            m_settings.previousScreenshotLocation.value_or(QString()));
        prefs.setRecordingLocation(previous.isEmpty() ? std::nullopt : std::optional<QString>(previous));
    }
    changeSettings([](AppSettings& s) { s.previousRecordingLocation.reset(); });
}

QString AppModel::previousLocationLabel() const {
    // While routed, the remembered folder is shown; otherwise the current one. Empty or unset
    // reads as the Desktop.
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
    // Without a location of their own, recordings are labelled with the screenshots' folder.
    return path.isEmpty() ? previousLocationLabel() : abbreviatingHome(path);
}

// ---------------------------------------------------------------------------------------------
// Pause

bool AppModel::isPaused() const {
    return Pause::isPaused(m_settings.pausedUntil, clock().now());
}

void AppModel::pause(Pause pause) {
    const QDateTime until = pause.until(clock().now(), QTimeZone::systemTimeZone());
    // Storing the end time is what starts the pause: the observer undoes the routing and sets the
    // timer before this call returns.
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
    // At most one timer is kept, so pausing again replaces the earlier end, and resuming leaves
    // none.
    if (m_pauseTimer) scheduler().cancel(*m_pauseTimer);
    m_pauseTimer.reset();
    const std::optional<QDateTime> until = m_settings.pausedUntil;
    const QDateTime now = clock().now();
    // No timer for an endless pause or one whose end has passed.
    if (!until || *until == Pause::forever() || *until <= now) return;
    // Half a second is added so that the clock is past the end when endPauseIfOver() checks it: a
    // pause with 60000 ms left fires after 60500 ms.
    m_pauseTimer = scheduler().after(now.msecsTo(*until) + 500, [this] {
        // Cleared first, because ending the pause changes the settings and so runs
        // schedulePauseEnd(), which would otherwise cancel the timer now firing.
        m_pauseTimer.reset();
        endPauseIfOver();
        record(QStringLiteral("pause-ended"), {{QStringLiteral("how"), QStringLiteral("timer")}});
    });
}

void AppModel::endPauseIfOver() {
    const std::optional<QDateTime> until = m_settings.pausedUntil;
    // An end exactly equal to now counts as over. Clearing it makes the observer apply the routing
    // again.
    if (!until || *until > clock().now()) return;
    changeSettings([](AppSettings& s) { s.pausedUntil.reset(); });
    record(QStringLiteral("pause-ended"), {{QStringLiteral("how"), QStringLiteral("found over")}});
}
