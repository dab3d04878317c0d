#pragma once

#include "model/SettingsPane.h"
#include "model/AppServices.h"
#include "model/HotKeys.h"

#include "model/ShotCard.h"
#include "intake/Pause.h"
#include "records/AppSettings.h"
#include "records/DeliveryJournal.h"
#include "records/LoginItem.h"
#include "records/ShotEntry.h"
#include "records/UpdateState.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class SerialQueue;
class ShotLog;
class InboxWatcher;
class QFileSystemWatcher;

// The one model of the application, on the main thread. It owns the live settings and saves every
// change at once, applies the effects of a change, routes the system's screenshots into the inbox
// and back, runs pauses, receives each settled shot, hands it to the card and finishes it:
// delivery, keeping or removing the file, the Shot Log line and the outcome.
//
// Every published value has a change signal emitted after the change; changed() is emitted once
// per event-loop turn after any number of them, for views that rebuild as a whole.
class AppModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool settingsSaveFailed READ settingsSaveFailed NOTIFY settingsSaveFailedChanged)
    Q_PROPERTY(int backlogShots READ backlogShots NOTIFY backlogShotsChanged)
    Q_PROPERTY(bool dropboxTakingShots READ dropboxTakingShots NOTIFY dropboxTakingShotsChanged)
    Q_PROPERTY(int busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool paused READ isPaused NOTIFY settingsChanged)

public:
    explicit AppModel(AppServices services, QObject* parent = nullptr);
    ~AppModel() override;

    // The application's model, made with the real services on first use.
    static AppModel& shared();

    // The folder of the application's executable with "vantrel-ocr" appended.
    static QString ocrHelper();

    // ---- Published state
    const AppSettings& settings() const { return m_settings; }
    // "Ask to unlock" was on in the settings at some time since launch: the Shot Log gate, made on
    // first use, starts from it, so an edit that switched asking off before then still needs the
    // owner.
    bool askedToUnlockSinceLaunch() const { return m_askedToUnlock; }
    // Stores, saves and applies a new value; an equal value changes nothing. An edit of the
    // settings file made outside and not read yet is read first, and the fields this value
    // changes are changed on top of it.
    void setSettings(const AppSettings& settings);
    // Changes the settings as they are at the moment of the call.
    void changeSettings(const std::function<void(AppSettings&)>& change);

    PhotosDestination::Access photosAccess() const { return m_photosAccess; }
    bool settingsSaveFailed() const { return m_settingsSaveFailed; }
    // What keeps Vantrel from writing its own files (the support folder cannot be made, the event
    // log cannot be written), in one sentence for the status menu; nothing while all is well. The
    // same sentence goes to the system log.
    const std::optional<QString>& storageProblem() const { return m_storageProblem; }
    int backlogShots() const { return m_backlogShots; }
    void setBacklogShots(int count);
    // The shots caught while the application was off have been looked at: the count goes to 0.
    void clearBacklog();
    const std::optional<QString>& lastCaptureFailure() const { return m_lastCaptureFailure; }
    const std::optional<QString>& unseenFailure() const { return m_unseenFailure; }
    const std::optional<QString>& unseenFailureID() const { return m_unseenFailureID; }
    void setUnseenFailure(const std::optional<QString>& text, const std::optional<QString>& entryID);
    const std::optional<QString>& linkSecretProblem() const { return m_linkSecretProblem; }
    void setLinkSecretProblem(const std::optional<QString>& problem);
    // The secret field stored Link's secret in the keyring (a card waiting for Link's set-up then
    // asks the keyring again).
    void noteLinkSecretStored() { Q_EMIT linkSecretStored(); }
    bool dropboxTakingShots() const { return m_dropboxTakingShots; }
    LoginItem::Status loginItem() const { return m_loginItem; }
    const std::optional<QString>& loginItemError() const { return m_loginItemError; }
    const std::optional<ShotEntry>& lastEntry() const { return m_lastEntry; }
    const std::optional<SettingsPane>& pendingPane() const { return m_pendingPane; }
    void setPendingPane(const std::optional<SettingsPane>& pane);
    int busy() const { return m_busy; }
    int capturing() const { return m_capturing; }
    const UpdateStatus& updateStatus() const { return m_updateStatus; }
    void setUpdateStatus(const UpdateStatus& status);
    InboxWatcher* watcher() const { return m_watcher.get(); }

    // ---- Start and quit
    void start();
    // Follows the desktop's keyring: when it says a keyring was locked or unlocked (by the desktop or
    // another program), whether Link's secret is locked is looked at again, without a prompt, while
    // Link is complete. Link counts as not set up while it stays locked.
    void followKeyring();
    // How long the quit waits for the deliveries of the shot the card sends (and of any shot still
    // on its way): within the bound of the whole quit (3 s), with room for its last steps.
    static constexpr int quitDeliveryPatienceMs = 2500;
    // The quit steps: the card's shot goes where the person chose (noted in the delivery journal at
    // once), the screenshot tools' preferences are put back, and the quit waits for the deliveries
    // for at most quitDeliveryPatienceMs. What is still under way then is noted in the event log
    // and the journal; the next start logs it with each unfinished delivery as failed, to be sent
    // again. The global shortcuts are let go last (HotKeys::letGo, bounded).
    void quitting();
    // The delivery journal, which any thread may write: a quit cut short notes in it what was on
    // its way (DeliveryJournal::quitForced).
    const std::shared_ptr<DeliveryJournal>& journal() const { return m_services.journal; }
    // Whether the delivery journal could not be kept on disk for this run (every name it may take
    // holds something else) and lives in memory alone: a shot on its way when the process ends is
    // then not known to the next start. journalInMemoryChanged() follows a change.
    bool journalInMemory() const { return m_services.journal && m_services.journal->inMemory(); }
    // Whether the inbox cannot be watched now (no shot is noticed); the watcher tries again every few
    // seconds, and inboxUnwatchedChanged() follows when it watches again.
    bool inboxUnwatched() const { return m_inboxUnwatched; }

    void applyAppearance();
    // Reads the photo library's permission again on the model's own thread (its check can wait on
    // a delivery into the library, or for a prompt); photosAccessChanged() follows when it changed.
    // Asks made meanwhile fold into one.
    void refreshPhotosAccess();
    void askForPhotos();
    bool photosFlag() const;
    void setLaunchAtLogin(bool on);
    // Reads the login item's state again and publishes it.
    void refreshLoginItem();
    // Sweeps the kept copies (and says so in the entries of the copies it deleted) on the model's own
    // thread. Asks made while a sweep is asked for or under way fold into one sweep after it, so a
    // burst of shots costs one sweep, never one per shot.
    void sweepRecent();
    // As sweepRecent(), with the Shot Log's old entries dropped first on the same thread.
    void sweepLogAndRecent();
    // Whether a sweep of the kept copies is asked for or under way.
    bool sweeping() const { return m_sweepAsked || m_sweepRunning; }
    bool isBusyForRelaunch() const;

    // ---- Screenshot routing and pause
    void applyRouting();
    void restoreMacScreenshotSettings();
    QString previousLocationLabel() const;
    QString previousRecordingLocationLabel() const;
    // The desktop's own screenshot programs: whether each is routed, and where it saved before.
    QList<ScreenshotTools::Status> screenshotTools() const;
    bool isPaused() const;
    // The present moment on the model's clock.
    QDateTime now() const;
    // The model's timers (virtual in tests), for the views that wait on time too.
    Scheduler& scheduler() const;
    void pause(Pause pause);
    void resume();
    void schedulePauseEnd();
    void endPauseIfOver();
    // After the system woke from sleep.
    void woke();

    // ---- Shots
    // A settled file of the inbox, with the shot already read from it or nothing.
    void shotArrived(const QString& url, std::optional<Shot> ready);
    QSet<DestinationKind> cardDefaults() const;
    bool cardKeep() const;
    // Whether `path` lies in the "Screenshots" folder of the Dropbox folder.
    static bool inDropbox(const QString& path);

    // A file that left the inbox before it was handled: looked for in Dropbox's "Screenshots"
    // folder for three seconds and routed from there when found.
    void shotVanished(const QString& name);
    // The files found in the inbox at start: each kept in "Recent" and logged as caught while off,
    // with what the delivery journal says was delivered of it before the process ended.
    void backlogArrived(const QStringList& paths);

    // ---- Captures from the global shortcuts
    // Starts the capture tool for `mode` and returns at once; a failed run is shown as
    // lastCaptureFailure.
    void capture(Capture::Mode mode);

    // ---- Global shortcuts and paste the other form
    HotKeys& hotKeys() { return *m_hotKeys; }
    // The file of the newest shot: the one on the card while the user can still choose, else the
    // kept copy of the newest Shot Log entry (not when it was dismissed or private); nothing when
    // there is none or its file is gone.
    std::optional<QString> newestShotFile() const;
    // The paste-the-other-form shortcut: puts the newest shot on the clipboard in the form that the
    // settings do not choose, pastes it with Control-V 0.2 s later and puts the clipboard back
    // 0.8 s after that unless somebody changed it meanwhile. Where keys cannot be posted, the
    // clipboard keeps the other form.
    void pasteOtherForm();
    bool askedAccessibility() const { return m_askedAccessibility; }

    // ---- Demo card and capture results
    // Writes a sample picture into the inbox, named like a capture of now.
    void demoCard();
    // The status menu's line for a finished capture: nothing after a success or a cancel.
    static std::optional<QString> captureFailure(Capture::Mode mode, const Capture::Outcome& outcome);

    // ---- Resend, retry, Copy Text and kept copies
    // Sends the kept copy of `entry` to `kinds`, one after another without a time limit, and adds
    // the deliveries to the entry in the Shot Log. A private entry goes only to the Hidden album
    // (when `kinds` holds Photos) and to nothing else; once there, its kept copy is deleted.
    void resend(const ShotEntry& entry, const QList<DestinationKind>& kinds);
    // Sends the kept copy again to the destinations whose latest delivery failed, but those in
    // `leftOut` (not set up: their retry could only fail again).
    void retryFailed(const ShotEntry& entry, const QSet<DestinationKind>& leftOut = {});
    // Retries the failure that no card showed, opens the Shot Log pane and clears the failure.
    void retryUnseen();
    // Reads the text of the kept copy and puts it on the clipboard, then the careful reading
    // when it differs and the clipboard was not changed meanwhile.
    void copyText(const ShotEntry& entry);
    // The newest entries whose kept copy was there when the model last looked, at most `limit`;
    // private entries are left out. No file is read here: the model looks on its own thread at the
    // end of each sweep and when asked (refreshKept()), and follows the copies it keeps and deletes.
    QList<ShotEntry> keptEntries(int limit) const;
    // Looks for the kept copies again on the model's own thread; changed() follows when what it
    // found differs. Asks made while a look is under way fold into one after it.
    void refreshKept();
    // Whether a look asked for has yet to come back.
    bool lookingForKept() const { return m_keptRunning || m_keptAgain; }
    // The kept copy goes and its entry says so; both on the model's own thread, after the edits and
    // sweeps asked before, while the entry leaves keptEntries() at once.
    void deleteKept(const ShotEntry& entry);
    // Every kept copy goes and the entries say so, as deleteKept().
    void deleteAllKept();
    // The kept copy of `entry` when its name is one plain file name and the file exists.
    static std::optional<QString> keptFile(const ShotEntry& entry);

Q_SIGNALS:
    void settingsChanged();
    void photosAccessChanged();
    void settingsSaveFailedChanged();
    void storageProblemChanged();
    void backlogShotsChanged();
    void lastCaptureFailureChanged();
    void unseenFailureChanged();
    void linkSecretProblemChanged();
    void linkSecretStored();
    // Whether Link's secret is known to sit in a locked keyring changed (Keychain::knownLocked()).
    void linkKeyringChanged();
    void dropboxTakingShotsChanged();
    void loginItemChanged();
    void loginItemErrorChanged();
    void journalInMemoryChanged();
    void inboxUnwatchedChanged();
    void lastEntryChanged();
    void pendingPaneChanged();
    void busyChanged();
    void updateStatusChanged();
    // The Shot Log or the kept copies changed; nothing published changed with them.
    void shotsChanged();
    // Once per event-loop turn after any published change.
    void changed();
    // A card came up for a shot, where it stands on the screen.
    void cardShown(const QRect& card);

private:
    friend class BusyToken;
    struct FinishRun;
    struct Handoff;

    void published(void (AppModel::*signal)());
    // changed() at the next turn of the event loop, once however often asked for.
    void changedLater();
    void record(const QString& event, const FlightRecorder::Fields& fields = {});
    void settingsObserver(const AppSettings& old);
    void adoptSettings(const AppSettings& next, bool save);
    void saveSettings();
    void watchSettingsFile();
    void updateStorageProblem();
    void settingsFileChanged();
    void setLastEntry(const ShotEntry& entry);
    void raiseBusy();
    void lowerBusy();
    // Our own copy of `file` in `form`: the clipboard's change count right after it, or nothing
    // when the copy failed.
    std::optional<qint64> copyOwn(const QString& file, ClipboardForm form);
    ShotCard& card() const;
    Clock& clock() const;
    QString inboxPath() const;

    void applyRecordingRouting(const QString& inbox);
    void restoreMacRecordingSetting();
    void writeThumbnail(bool show);

    // A settled shot from the watcher: taken with the others that wait, a share per turn of the
    // event loop.
    void arrived(const QString& path, const std::optional<Shot>& shot);
    void takeArrivalsLater();
    void takeArrivals();
    void lookInDropbox(const QString& place, const QString& name, int looks);
    void followEntry(const std::optional<ShotEntry>& changed);
    void startSweep();
    void swept(const QStringList& names, const QList<ShotEntry>& changed, quint64 keptAsOf,
               const QList<ShotEntry>& kept);
    SerialQueue& files();
    // Edits of the Shot Log (and of the kept copies that go with them), run on the files thread in the
    // order they were asked. Any job of that thread runs the edits still waiting when it ends; from
    // the quit on they run aside (runEditsAside()), and the model's end runs any left.
    struct Edits;
    // Runs `edit` as one of the edits; the entries it gives are followed and announced back on this
    // thread, and `done` runs then. The busy count holds it meanwhile, so that the quit waits for it.
    void editLog(std::function<QList<ShotEntry>()> edit,
                 std::function<void(const QList<ShotEntry>&)> done = {});
    // From the quit on, the edits waiting run on a thread of their own, in their order, rather than
    // behind what holds the files thread (a long sweep), which the exit would end before them; the
    // quit waits for them with the deliveries. False when none wait or no thread could be made.
    bool runEditsAside();
    // The newest entries of `log` whose kept copy is a file, within `days` before `now`, private ones
    // left out: read on the files thread.
    static QList<ShotEntry> lookForKept(ShotLog& log, qint64 days, const QDateTime& now);
    // What a look found, taken unless the known copies changed on this thread since it began
    // (`asOf`): then it is asked for again.
    void takeKept(quint64 asOf, const QList<ShotEntry>& kept);
    // A shot kept now, or an entry whose copy changed, in keptEntries() at once.
    void noteKept(const ShotEntry& entry);
    void forgetKept(const QString& id);
    void keptChanged();
    void announce();
    struct Resend;
    void resendNext(std::shared_ptr<Resend> run);

    void finish(const Shot& shot, const ShotCard::Result& result, const Handoff& handoff);
    // The rest of finish() once the clipboard's copy is credited or put back: the other
    // destinations, then delivered().
    void sendOn(std::shared_ptr<FinishRun> run, const std::function<void(const Delivery&)>& answered);
    // Notes each delivery of `shot` in the delivery journal as its destination answers.
    std::function<void(const Delivery&)> noting(const Shot& shot, bool isPrivate) const;
    // Writes the entry's Shot Log line after the lines still waiting, and lets the journal go of the
    // shot it knows as `journalID` once the line is written. A line that cannot be written (a full
    // disk) waits and is tried again until it goes in, at the latest at the quit; the journal holds
    // the line meanwhile, so that a start after an end writes it.
    bool logEntry(const ShotEntry& entry, const QString& journalID);
    // Keeps (or with `days` below 1 removes) the shot's file when it is still the file as the shot
    // read it; a copy of it with `copy`. The kept name, or nothing.
    std::optional<QString> keepFile(const Shot& shot, qint64 days, bool copy);
    // The shot's file could not be kept and stays in the inbox: it takes a hidden name there that
    // names the shot, so that it is never taken for a new shot again, logged or sent twice. The
    // journal, which knows the shot as `journalID`, learns where it went.
    void setAside(const Shot& shot, const QString& journalID);
    // At start: the files set aside in the inbox, those the journal noted as such (`noted`: their
    // path and shot id), are kept now where they can be, their lines given the kept copy's name; one
    // whose line was never written is logged now, once.
    void keepSetAside(const QHash<QString, QString>& noted);
    void writeWaitingLines();
    // writeWaitingLines() later, once: in a moment when the log was `busy` with a rewrite, else
    // after a pause that grows while the disk stays full.
    void writeWaitingLinesSoon(bool busy);
    // At start: the lines that waited in an earlier run and were never written, written now in their
    // order, each once (a line the log holds already is let go).
    void writeJournaledLines(const QList<std::pair<QString, ShotEntry>>& lines);
    // The ids of the Shot Log's lines within the days it keeps.
    QSet<QByteArray> loggedIDs() const;
    // What the journal held at start of the shot whose file is `path`, taken out of the pending ones.
    std::optional<DeliveryJournal::Pending> takeJournaled(const QString& path);
    // The Shot Log line, routed now, of a shot an earlier run left unlogged, with what the journal
    // held of it (`pending`, when it held anything): its deliveries (a send cut short by the quit
    // failed with why), whether it is private, and whether it was caught while the application was off.
    ShotEntry unloggedEntry(const Shot& shot, std::optional<QString> kept,
                            const DeliveryJournal::Pending* pending) const;
    // The pending deliveries no file of the inbox claimed by now: not needed any more.
    void forgetJournaled();
    // Counts shots logged from the backlog (none: nothing) and says so.
    void backlogKept(int count);
    // The shot of the journal whose line the Shot Log holds already (the end came between its line
    // and the journal's note of it): settled, not logged again.
    void settleLoggedJournaled();
    // The shots of the journal that were kept already but never logged: logged as caught while off.
    void loggedKeptJournaled();
    void makeDefault(const QSet<DestinationKind>& on);
    void delivered(std::shared_ptr<FinishRun> run, const QList<Delivery>& results);
    void finishPrivately(std::shared_ptr<FinishRun> run);
    void deliveredPrivately(std::shared_ptr<FinishRun> run, const Delivery& delivery);

    AppServices m_services;

    AppSettings m_settings;
    bool m_askedToUnlock = false; // "ask to unlock" was on at some time since launch
    PhotosDestination::Access m_photosAccess = PhotosDestination::Access::notAsked;
    bool m_settingsSaveFailed = false;
    std::optional<QString> m_storageProblem;
    std::optional<QString> m_foldersProblem;  // from start
    std::optional<QString> m_recorderProblem; // from the event log's writer
    int m_recorderListener = 0;
    int m_backlogShots = 0;
    std::optional<QString> m_lastCaptureFailure;
    std::optional<QString> m_unseenFailure;
    std::optional<QString> m_unseenFailureID;
    std::optional<QString> m_linkSecretProblem;
    bool m_dropboxTakingShots = false;
    LoginItem::Status m_loginItem = LoginItem::Status::Disabled;
    std::optional<QString> m_loginItemError;
    std::optional<ShotEntry> m_lastEntry;
    std::optional<SettingsPane> m_pendingPane;
    int m_busy = 0;
    int m_finishing = 0; // shots the card sent whose finish() has not started yet
    int m_capturing = 0;
    UpdateStatus m_updateStatus;
    std::unique_ptr<InboxWatcher> m_watcher;
    bool m_inboxUnwatched = false;
    // Shot Log lines that could not be written yet, oldest first, with the shot's id in the journal.
    struct Unlogged {
        ShotEntry entry;
        QString journalID;
    };
    QList<Unlogged> m_unlogged;
    // Settled shots from the watcher not taken yet, oldest first.
    std::deque<std::pair<QString, std::optional<Shot>>> m_arrivals;
    bool m_arrivalsPosted = false;
    bool m_quitting = false; // the quit has begun: no shot comes to a card any more
    // The shots whose file changed while the card showed them, by id.
    QSet<QString> m_changedOnCard;
    // What the delivery journal held at start of shots never logged, by their file.
    QHash<QString, DeliveryJournal::Pending> m_journalPending;
    std::optional<quint64> m_sweepTimer;
    std::optional<quint64> m_linesRetry;
    qint64 m_linesPause = 0;              // the pause before the next try of lines that found the disk full
    std::unique_ptr<SerialQueue> m_files; // sweeps, edits, looks for the kept copies, the photo library's check
    std::shared_ptr<Edits> m_edits;
    QList<ShotEntry> m_kept;    // keptEntries(), newest first
    quint64 m_keptChanges = 0;  // changes of m_kept made on this thread
    bool m_keptRunning = false; // a look for the kept copies is under way
    bool m_keptAgain = false;   // asked again since it began
    bool m_sweepAsked = false;   // a sweep starts at the next turn of the event loop
    bool m_sweepRunning = false; // a sweep is under way on m_files
    bool m_sweepAgain = false;   // asked again since the running sweep took its settings
    bool m_logSweepDue = false;  // the next sweep drops the Shot Log's old entries too
    bool m_photosCheck = false;  // a check of the photo library's permission is under way
    bool m_photosAgain = false;
    // Checks and prompts of the photo library's permission, counted as they start, and the count of
    // the newest whose answer was taken: an answer asked before it (a check that ends after a
    // prompt's answer) is out of date and dropped.
    quint64 m_photosAsked = 0;
    quint64 m_photosAnswered = 0;
    bool takesPhotosAnswer(quint64 asked);
    std::optional<quint64> m_pauseTimer;
    std::unique_ptr<QFileSystemWatcher> m_settingsWatch;
    std::optional<quint64> m_settingsReadTimer;
    bool m_askedAccessibility = false;
    std::unique_ptr<HotKeys> m_hotKeys;
    // The card when the services bring none, made at its first use.
    mutable std::unique_ptr<ShotCard> m_ownCard;

    bool m_changePosted = false;
};
