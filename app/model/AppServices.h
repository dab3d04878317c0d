#pragma once

#include "delivery/Clipboard.h"
#include "delivery/PhotosDestination.h"
#include "intake/Capture.h"
#include "intake/ScreenshotTools.h"
#include "records/AppSettings.h"
#include "records/Delivery.h"
#include "records/FlightRecorder.h"
#include "records/RecentStore.h"
#include "records/SettingsFile.h"
#include "records/Shot.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class Deliverer;
class DeliveryJournal;
class HotKeyBackend;
class KeyPoster;
class LoginService;
class Scheduler;
class ShotCard;
class ShotLog;
class Sounds;
class Workspace;

// Everything the application model works through. system() gives the real services; tests start
// from it and put doubles in place of what they need to control.
struct AppServices {
    // The settings file: read when the model is made, written after every change. An edit made
    // outside is read in before each write and whenever the file at `settingsPath` changes (not
    // watched when empty).
    std::function<AppSettings()> loadSettings;
    std::function<void(const AppSettings&)> saveSettings; // throws CoreError
    std::function<SettingsFile::Edit()> readSettingsEdit;
    QString settingsPath;

    ShotLog* shotLog = nullptr;
    // What was delivered of shots not logged yet (survives the process; read back at start).
    std::shared_ptr<DeliveryJournal> journal;

    // The kept copies in "Recent"; a sweep gives the names it deleted.
    struct KeptCopies {
        std::function<std::optional<QString>(const QString& file, qint64 days)> keep;
        std::function<std::optional<QString>(const QString& file, qint64 days)> keepCopy;
        std::function<QStringList(qint64 days, qint64 count, const QDateTime& now,
                                  const RecentStore::OnlyCopy& onlyCopy)>
            sweep;
    } kept;

    // The event log.
    std::function<void(const QString& event, const FlightRecorder::Fields& fields)> record;

    Deliverer* router = nullptr;

    // The clipboard, on the main thread.
    struct ClipboardAccess {
        std::function<Clipboard::Saved()> save;
        std::function<void(const Clipboard::Saved&, qint64 change)> restore;
        std::function<bool(const QString& file, ClipboardForm form)> copy;
        std::function<qint64()> changeCount;
        std::function<bool(qint64 change)> unchangedSince;
        // Hands the second argument what became of our copy that gave the change count: nothing
        // when it reached where other programs read, else the sentence why not (Pasteboard).
        // Unset: every copy counts as taken.
        std::function<void(qint64 change, std::function<void(std::optional<QString>)>)> whenSettled;
    } clipboard;

    // The system screenshot tool's preferences.
    struct ScreenshotPreferences {
        std::function<std::optional<QString>()> location;
        std::function<void(const std::optional<QString>&)> setLocation;
        std::function<std::optional<QString>()> recordingLocation;
        std::function<void(const std::optional<QString>&)> setRecordingLocation;
        std::function<std::optional<bool>()> showThumbnail;
        std::function<void(std::optional<bool>)> setShowThumbnail;
    } screenshots;
    // The desktop's own screenshot programs that routing takes over besides the one above;
    // nothing routes none.
    std::shared_ptr<ScreenshotTools> screenshotTools;

    // The capture tool.
    std::function<void(Capture::Mode, int screens, std::function<void(const Capture::Outcome&)>)> capture;

    // The photo library's permission: read at once, or asked for (blocks; run off the main thread).
    struct PhotosAccess {
        std::function<PhotosDestination::Access(bool album)> access;
        std::function<PhotosDestination::Access(bool album)> request;
    } photos;

    LoginService* loginService = nullptr;
    Sounds* sounds = nullptr;
    Workspace* workspace = nullptr;
    Clock* clock = nullptr;
    Scheduler* scheduler = nullptr;
    // The card; nothing for the model's own: the floating card the windows make (WindowRequests),
    // else the windowless MinimalCard.
    ShotCard* card = nullptr;
    // Registers the work to run after the system wakes from sleep.
    std::function<void(std::function<void()>)> observeWake;

    // The global shortcuts and the posting of the paste key.
    HotKeyBackend* hotKeyBackend = nullptr;
    KeyPoster* keyPoster = nullptr;
    // The system beep.
    std::function<void()> beep;

    // Effects of settings that other parts of the shell carry out: the global shortcuts (the
    // model's own set when left empty), the taskbar presence and the look of the windows.
    std::function<void(const AppSettings&)> applyHotKeys;
    std::function<void(bool show)> applyDock;
    std::function<void(Appearance)> applyAppearance;

    // Shots that left the inbox for Dropbox, resends, Copy Text and the kept copies.
    struct Later {
        // The Dropbox folder, and whether Dropbox runs.
        std::function<std::optional<QString>()> dropbox;
        std::function<bool()> isDropboxRunning;
        // Whether a file exists at a path.
        std::function<bool(const QString&)> exists;
        // One destination without a time limit; `done` runs on the main thread.
        std::function<void(const Shot&, DestinationKind, const AppSettings&,
                           std::function<void(Delivery)> done)>
            deliverOne;
        // The fast text read; `done` runs on the main thread with the text, or with an error's description.
        std::function<void(const QString& file,
                           std::function<void(std::optional<QString> text, QString error)> done)>
            readText;
        // The careful read through the text-recognition tool; `done` runs on the main thread.
        std::function<void(const QString& file, const QString& helper, double patience,
                           std::function<void(std::optional<QString>)> done)>
            readCarefully;
        std::function<void(const QString& text)> copyText;
        // Removes one kept copy by name; removes every kept copy and gives how many.
        std::function<void(const QString& name)> removeKept;
        std::function<int()> deleteAllKept;
    } later;

    static AppServices system();
};
