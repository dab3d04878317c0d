/*
 * Fills an AppServices with the services that act on the real desktop. The callable entries are
 * small lambdas that pass their arguments on to a static function or a shared object, so a caller
 * reaches them through the struct alone. The settings entries work on one common SettingsFile, and
 * the Later group is filled by laterServices() just before the struct is returned.
 */
#include "model/AppServices.h"
#include "model/DockPresence.h"

#include "model/ShotCard.h"
#include "deck/Deck.h"
#include "intake/ScreencaptureDefaults.h"
#include "platform/Clock.h"
#include "platform/HotKeyBackend.h"
#include "platform/KeyPoster.h"
#include "platform/LoginService.h"
#include "platform/Pasteboard.h"
#include "platform/SessionEvents.h"
#include "platform/Sounds.h"
#include "platform/Workspace.h"
#include "records/DeliveryJournal.h"
#include "records/RecentStore.h"
#include "records/ShotLog.h"
#include "model/RouterDeliverer.h"

#include <QApplication>

// The real services of the later roads (app/shell/AppModelShots.cpp).
void laterServices(AppServices::Later& later);

// The raw pointers set here are borrowed from shared(), system() and main(): copying or destroying
// the struct does nothing to the objects behind them.
AppServices AppServices::system() {
    AppServices s;
    // Each of the three settings lambdas holds this shared_ptr, so loading, saving and reading an
    // outside edit go through the same object, also in copies of the struct. It lives until the
    // last of those lambdas is gone.
    auto settingsFile = std::make_shared<SettingsFile>(AppSettings::store().url());
    s.loadSettings = [settingsFile] { return settingsFile->load(); };
    s.saveSettings = [settingsFile](const AppSettings& settings) { settingsFile->save(settings); };
    s.readSettingsEdit = [settingsFile] { return settingsFile->readEdit(); };
    s.settingsPath = settingsFile->path();
    s.shotLog = &ShotLog::shared();
    s.journal = std::make_shared<DeliveryJournal>();
    s.kept.keep = [](const QString& file, qint64 days) { return RecentStore::keep(file, days); };
    s.kept.keepCopy = [](const QString& file, qint64 days) { return RecentStore::keepCopy(file, days); };
    s.kept.sweep = [](qint64 days, qint64 count, const QDateTime& now,
                      const RecentStore::OnlyCopy& onlyCopy) {
        return RecentStore::sweep(days, count, now, onlyCopy);
    };
    s.record = [](const QString& event, const FlightRecorder::Fields& fields) {
        FlightRecorder::shared().record(event, fields);
    };
    s.router = &RouterDeliverer::shared();
    s.clipboard.save = [] { return Clipboard::save(); };
    s.clipboard.restore = [](const Clipboard::Saved& saved, qint64 change) {
        Clipboard::restore(saved, change);
    };
    s.clipboard.copy = [](const QString& file, ClipboardForm form) { return Clipboard::copy(file, form); };
    s.clipboard.changeCount = [] { return Pasteboard::general().changeCount(); };
    s.clipboard.unchangedSince = [](qint64 change) { return Pasteboard::general().unchangedSince(change); };
    s.clipboard.whenSettled = [](qint64 change, std::function<void(std::optional<QString>)> done) {
        Pasteboard::general().whenSettled(change, std::move(done));
    };
    s.screenshots.location = [] { return ScreencaptureDefaults::location(); };
    s.screenshots.setLocation = [](const std::optional<QString>& path) {
        ScreencaptureDefaults::setLocation(path);
    };
    s.screenshots.recordingLocation = [] { return ScreencaptureDefaults::recordingLocation(); };
    s.screenshots.setRecordingLocation = [](const std::optional<QString>& path) {
        ScreencaptureDefaults::setRecordingLocation(path);
    };
    s.screenshots.showThumbnail = [] { return ScreencaptureDefaults::showThumbnail(); };
    s.screenshots.setShowThumbnail = [](std::optional<bool> show) {
        ScreencaptureDefaults::setShowThumbnail(show);
    };
    // Copies of the struct share this one object, as they do the journal.
    s.screenshotTools = std::make_shared<ScreenshotTools>(ScreenshotTools::desktop());
    s.capture = [](Capture::Mode mode, int screens, std::function<void(const Capture::Outcome&)> done) {
        Capture::run(mode, screens, std::move(done));
    };
    // Neither lambda changes threads: the work runs on the caller's, so the blocking request must
    // already be called off the main thread.
    s.photos.access = [](bool album) { return PhotosDestination::access(album); };
    s.photos.request = [](bool album) { return PhotosDestination::request(album); };
    s.loginService = &LoginService::system();
    s.sounds = &Sounds::system();
    s.workspace = &Workspace::system();
    s.clock = &Clock::system();
    s.scheduler = &Scheduler::main();
    s.card = nullptr;
    // SessionEvents::shared() is both sender and context, so the connection lasts as long as that
    // object and not as long as the caller. Nothing is handed back to disconnect with, and a
    // second call adds a second connection, so the work must itself check that what it captured
    // still exists.
    s.observeWake = [](std::function<void()> work) {
        QObject::connect(&SessionEvents::shared(), &SessionEvents::woke, &SessionEvents::shared(),
                         std::move(work));
    };
    s.hotKeyBackend = &HotKeyBackend::system();
    s.keyPoster = &KeyPoster::system();
    s.beep = [] {
        // The cast gives null when there is no application object or only a QCoreApplication, as
        // in a windowless run; then there is no beep.
        if (qobject_cast<QApplication*>(QCoreApplication::instance())) QApplication::beep();
    };
    // The global shortcuts are the model's own set.
    s.applyDock = [](bool show) { DockPresence::apply(show); };
    // The kit draws every window in the look of the Appearance setting; "system" follows the
    // desktop's colour-scheme preference through the kit.
    s.applyAppearance = [](Appearance appearance) { Deck::setAppearance(appearance); };
    // Gets only the Later part, so it cannot change the entries set above.
    laterServices(s.later);
    return s;
}
