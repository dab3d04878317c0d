#pragma once

#include "card/CardPanel.h"
#include "model/ShotCard.h"
#include "delivery/PhotosDestination.h"
#include "platform/Clock.h"
#include "platform/PictureEditor.h"
#include "platform/SerialQueue.h"
#include "records/AppSettings.h"
#include "records/Keychain.h"

#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class AppModel;
class CardModel;

// The floating card that the application shows for every shot: it resets the card's model for the
// shot, puts the card's panel in the chosen corner of the screen under the pointer, counts down
// (held while the pointer is over the card or the card is pinned), follows the settings so that a
// destination set up while the card waits becomes available, hands back one Result, and shows the
// outcome before it hides. It runs Copy Text and Mark Up on the shot too. Main thread only; all
// its time is the injected scheduler's.
class CardController final : public QObject, public ShotCard {
    Q_OBJECT
public:
    // Everything the card reaches outside itself.
    struct Services {
        std::function<AppSettings()> settings;
        std::function<bool()> cardKeep; // the Keep tick's starting state
        std::function<PhotosDestination::Access()> photosAccess;
        // Calls `changed` after each later change of the settings while the connection lasts.
        std::function<QMetaObject::Connection(QObject* context, std::function<void()> changed)> watchSettings;
        // Reads Link's secret on the keyring's own thread; `done` runs on the main thread with the
        // answer (any time later: the keyring may be asking the person), unless `context` is gone.
        // `asking` says whether a locked keyring may be asked to unlock.
        std::function<void(QObject* context, Keychain::Asking asking,
                           std::function<void(const Keychain::Found&)> done)>
            readSecret;
        // Calls `stored` after each later good write of Link's secret while the connection lasts.
        std::function<QMetaObject::Connection(QObject* context, std::function<void()> stored)> watchSecret;
        // Calls `changed` after each later change of whether Link's secret is known to sit in a
        // locked keyring (Keychain::knownLocked()) while the connection lasts.
        std::function<QMetaObject::Connection(QObject* context, std::function<void()> changed)> watchKeyring;
        // Opens the settings window at the Destinations pane, at that destination's card, and gives
        // the window where that set-up happens (nothing when there is none to watch): the set-up
        // ends when it hides.
        std::function<QWidget*(DestinationKind)> openDestinations;
        // Opens a file with its default application.
        std::function<void(const QString& file)> openFile;
        // Copy Text: the fast read (text, or an error's sentence), the careful read through the
        // tool, the clipboard's text copy and its change count.
        std::function<void(const QString& file, std::function<void(std::optional<QString>, QString)> done)>
            readText;
        std::function<void(const QString& file, const QString& helper, double patience,
                           std::function<void(std::optional<QString>)> done)>
            readCarefully;
        std::function<void(const QString& text)> copyText;
        std::function<qint64()> changeCount;
        QString ocrHelper;
        // Mark Up: starts the picture editor on a file.
        std::function<PictureEditor::Opening(const QString& file)> openEditor;
        // Where the card goes: the pointer (nothing where its place cannot be known), the screens,
        // and whether a compositing manager runs.
        std::function<std::optional<QPoint>()> pointer;
        std::function<QList<CardPanel::Screen>(int* primary)> screens;
        std::function<bool()> compositor;
        // The name of the picture editor Mark Up would open for a file.
        std::function<QString(const QString& file)> editorName;

        // The services of `model`, with the real readers, clipboard, editor and screens.
        static Services of(AppModel& model);
    };

    CardController(Clock& clock, Scheduler& scheduler, Services services);
    ~CardController() override;

    void present(const Shot& shot, const QSet<DestinationKind>& on, qint64 seconds, HUDCorner corner,
                 Completion completion) override;
    void prepare(const QString& file) override;
    bool showOutcome(const QList<Delivery>& deliveries, const QString& shotID) override;
    std::optional<Shot> currentShot() const override;
    bool markingUp() const override { return m_markUpWatch != 0; }
    void send() override;
    void hide() override;
    std::optional<QRect> shownRect() const override;

    // Escape: the shot goes nowhere but is not forgotten.
    void close();
    // The forget button: nothing is delivered or kept, and the card hides at once.
    void dismiss();
    void copyText();
    void markUp();

    CardModel& model() const { return *m_model; }
    // The panel, made at the first presentation.
    CardPanel* panel() const { return m_panel; }
    // Whether the panel is on screen (it stays up 0.24 s after hide()).
    bool panelShown() const;
    // Whether the thumbnail of `file` was made ahead by prepare() and waits for its presentation.
    bool isPrepared(const QString& file) const;

    // Where a window at `window` (its frame) goes so that it stands clear of the card's window at
    // `card`, by the card's margin, within `available`: beside the card or above or below it,
    // whichever is nearest and fits, else where it overlaps the card least; nothing when it is clear
    // of it already.
    static std::optional<QPoint> clearOfCard(const QRect& window, const QRect& card, const QRect& available);

    // A file's modification time; nothing when it cannot be read.
    static std::optional<QDateTime> modified(const QString& file);

    // What tells one state of a file from another: which file it is, its size and its modification
    // time to the nanosecond. Nothing when it is not a regular file.
    struct FileStamp {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        bool operator==(const FileStamp&) const = default;
        static std::optional<FileStamp> of(const QString& file);
    };

    static constexpr qint64 tickMs = 50;
    static constexpr qint64 orderOutMs = 240;
    static constexpr qint64 outcomeMs = 1600;
    static constexpr qint64 failedOutcomeMs = 8000;
    static constexpr qint64 markUpWatchMs = 1000;
    static constexpr double thumbnailPixels = 600;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

Q_SIGNALS:
    // The thumbnail of the shot on the card is in the model (at once, or after a decode on the
    // card's own thread for a large picture).
    void thumbnailReady();
    // The card went off the screen and let go of its picture.
    void closed();

private:
    void tick();
    // The settings changed, or Link's secret was stored (`secretStored`), while the card waits.
    void readinessChanged(bool secretStored);
    // The keyring was seen to lock or unlock while the card waits.
    void keyringChanged();
    // Asks the keyring for Link's secret; only the newest question's answer counts. Unless the
    // person asked for Link (Asking::always), a locked keyring is not asked to unlock: its answer is
    // "locked" at once.
    void askKeyring(Keychain::Asking asking = Keychain::Asking::never);
    // The answer to the person's own request to unlock the keyring came: the card counts down again
    // as before the request, and a keyring still locked ends the set-up started on the card.
    void unlockAnswered();
    // Takes what is not set up from `settings` and the keyring's last answer; a set-up started on
    // the card that is now done ticks its destination.
    void applyReadiness(const AppSettings& settings);
    void setUp(DestinationKind kind);
    // The window of a set-up started on the card has gone: the card is back on the screen, and when
    // the set-up was not done and the card still waits, it counts down again unless it was held before.
    void setUpEnded();
    // A folder chooser came up over `window`, or went.
    void chooserChanged(QWidget* window);
    void stopSetUpWatch();
    // Moves the set-up's window clear of the card from where it is now, when it covers it.
    void keepSetUpWindowClear();
    // The choosing ends: the completion is taken, the countdown and the watches stop, and the card
    // gives the keyboard back.
    Completion endChoosing();
    void place(HUDCorner corner);
    void ensurePanel();
    void stopCountdown();
    void dropSettingsWatch();
    void cancelOutcomeHide();
    void stopMarkUpWatch();
    void startMarkUpWatch(const QString& file, std::optional<QDateTime> since);
    // The editor's answer for `file`: the note, the record, and on success the watch from `since`.
    void editorOpened(const QString& file, const PictureEditor::Opening& opening,
                      std::optional<QDateTime> since);
    void loadThumbnail(const Shot& shot);
    void decode(const QString& file);
    void showThumbnail(QImage image);
    void prepared(quint64 id, QImage image, std::optional<FileStamp> stamp);
    void letGo();
    void nameEditor(const QString& file);
    void installCallbacks(const Shot& shot);
    bool holdsShot(const QString& id) const;

    Clock& m_clock;
    Scheduler& m_scheduler;
    Services m_services;
    std::unique_ptr<CardModel> m_model;
    QPointer<CardPanel> m_panel;
    Completion m_completion;
    Scheduler::Handle m_ticker = 0;
    QMetaObject::Connection m_settingsWatch;
    QMetaObject::Connection m_secretWatch;
    QMetaObject::Connection m_keyringWatch;
    // The keyring's answer for Link's secret in this presentation (nothing while none came), and the
    // number of the newest question: an answer to an older one, or to an earlier presentation, is
    // dropped.
    std::optional<Keychain::Found> m_secretAnswer;
    bool m_asking = false;
    quint64 m_keyringQuestion = 0;
    // Link was asked for but is kept off while the keyring stays locked: ticked again once it opens.
    bool m_linkHeld = false;
    std::optional<DestinationKind> m_pendingSetUp;
    // The window of a set-up started on the card, watched until it hides (also once the set-up is done
    // or the card was sent), and whether the card was held before the set-up.
    QPointer<QWidget> m_setUpWindow;
    bool m_pinnedBeforeSetUp = false;
    // The window manager has not yet told where it put the set-up's window.
    bool m_placingSetUpWindow = false;
    Scheduler::Handle m_outcomeHide = 0;
    Scheduler::Handle m_markUpWatch = 0;
    std::optional<QDateTime> m_markUpLastModified;
    quint64 m_presentation = 0; // counts presentations; late work for an earlier one is dropped

    // A picture whose thumbnail was made while its file settled (prepare()), the newest only.
    struct Prepared {
        QString file;
        quint64 id = 0;
        bool done = false;
        QImage image;                   // null when it could not be made from a steady file
        std::optional<FileStamp> stamp; // the file the picture was made from
    };
    std::optional<Prepared> m_prepared;
    quint64 m_prepares = 0;
    std::optional<quint64> m_awaited; // the preparation the shot on the card waits for
    // What the decoder's jobs are still wanted for, read on its thread when a job starts: the newest
    // presentation and preparation, and the preparation the card waits for.
    struct Wanted {
        std::atomic<quint64> presentation{0};
        std::atomic<quint64> prepare{0};
        std::atomic<quint64> awaited{0};
    };
    std::shared_ptr<Wanted> m_wanted = std::make_shared<Wanted>();
    // Pictures and saved mark-ups are decoded here, and the editor is looked up and started, off the
    // main thread.
    SerialQueue m_decoder;
};
