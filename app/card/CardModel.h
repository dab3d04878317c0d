#pragma once

#include "model/ShotCard.h"
#include "records/Delivery.h"
#include "records/SettingsRecords.h"
#include "records/Shot.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

// The card's one state, shared by its controller, view and footer. One model lives for the whole
// run and is set again at every presentation. Fields are written on the main thread, then
// `changed` tells the view to redraw (change() does both).
class CardModel : public QObject {
    Q_OBJECT
public:
    // Where the card is in its life: the user can still choose, the choices were handed over, the
    // outcome is shown.
    enum class Phase { choosing, sending, done };

    CardModel() = default;

    bool visible = false;     // meant to be on screen; the countdown runs only then
    std::optional<Shot> shot; // the shot on the card
    QImage image;             // its thumbnail (null: the placeholder)
    QSet<DestinationKind> on; // the ticked destinations
    double remaining = 6.0;   // countdown seconds left
    double total = 6.0;       // countdown length for this shot
    bool hovering = false;    // the pointer is over the card
    bool pinned = false;      // held open: the countdown does not run
    Phase phase = Phase::choosing;
    QList<Delivery> deliveries;         // the outcome, one entry per destination
    QSet<DestinationKind> unready;      // destinations that are not set up
    // What Link's readiness rests on: the keyring's answer, awaited while the keyring may be asking
    // the person (Link counts as not set up until then, and its chip waits), or a keyring that
    // stayed locked (Link counts as not set up).
    enum class Keyring { answered, asking, locked };
    Keyring keyring = Keyring::answered;
    bool keep = true;                   // the Keep tick
    KeepMode keepMode = KeepMode::keep; // for the Keep tick's wording
    int keepDays = 7;                   // keepRecentDays, for the Keep tick's wording
    bool makeDefault = false;           // the ticked destinations become the defaults
    bool isPrivate = false;             // only to the photo library's Hidden album
    bool photosUsable = true;           // the photo library can be used
    bool topAligned = false;            // the card sits in a top corner
    bool textCopied = false;            // Copy Text put this shot's words on the clipboard
    bool markedUp = false;              // the shot's file was saved after Mark Up
    bool reading = false;               // Copy Text is reading the words
    std::optional<QString> note;        // a one-line note (Copy Text and Mark Up messages)

    // What the view reaches the controller through; the controller installs them at every
    // presentation. An empty one is skipped.
    std::function<void()> onSend;
    std::function<void()> onClose;
    std::function<void(DestinationKind)> onSetUp;
    std::function<void()> onDismiss;
    std::function<void()> onOpen;
    std::function<void()> onCopyText;
    std::function<void()> onMarkUp;

    // Runs `edit` on the fields, then announces the change.
    void change(const std::function<void(CardModel&)>& edit);

    // Flips a destination's chip. Nothing happens after the choosing or while Private is ticked.
    // A ticked chip goes off; an unticked Link chip waiting for the keyring's answer does nothing;
    // an unticked chip whose destination is not set up asks for its set-up (onSetUp) and changes
    // nothing; any other goes on. A flip refills the countdown.
    void toggle(DestinationKind kind);
    // Gives the user at least 3 seconds again, never more than the full countdown.
    void refill();

    // A digit key: 1 to 6 flip the destination of that place (recording "card-key", even when the
    // flip changes nothing); other numbers do nothing. True when the digit was used.
    bool digit(int number);

    // The choices handed back by a send: the ticked destinations and flags, or for a private shot
    // no destinations and only the private flag.
    ShotCard::Result sendResult() const;
    // The close path (Escape): no destinations and not private, the other ticks as they are. The
    // model is changed so; sendResult() then gives the close result.
    void clearForClose();
    // What forgetting the shot hands back: nothing delivered or kept.
    static ShotCard::Result forgetResult();

    // A picture of the file, its longest side at most `maxPixels`, upright after its orientation
    // tag; a recording's poster frame. Null when the file cannot be read as either.
    static QImage thumbnail(const QString& file, double maxPixels);

Q_SIGNALS:
    void changed();
};
