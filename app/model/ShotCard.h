#pragma once

#include "records/AppSettings.h"
#include "records/Delivery.h"
#include "records/SettingsRecords.h"
#include "records/Shot.h"

#include <QList>
#include <QRect>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

// The card that comes up for every shot: it shows the shot with its destinations ticked, counts
// down, and hands back the user's choices; then it shows how the delivery went. The model holds
// the one card and uses it on the main thread.
class ShotCard {
public:
    // What the card hands back when it closes.
    struct Result {
        QSet<DestinationKind> on; // the ticked destinations at that moment
        bool dismissed = false;   // the user forgot the shot (on is empty)
        bool keep = false;        // the Keep switch
        bool makeDefault = false; // make the ticked destinations the defaults
        bool isPrivate = false;   // marked private (on empty, textCopied and markedUp false)
        bool textCopied = false;  // Copy Text was used on the card
        bool markedUp = false;    // the shot was changed and saved

        bool operator==(const Result&) const = default;
    };
    using Completion = std::function<void(const Result&)>;

    virtual ~ShotCard() = default;

    // Shows `shot` with `on` ticked and a countdown of `seconds` (at least 2) in `corner`. A shot
    // still waiting on the card is sent first with its current choices. `completion` runs exactly
    // once, on the main thread, when the shot is sent, closed or forgotten or the countdown ends;
    // the card then stays in its sending phase until showOutcome() or the next shot.
    virtual void present(const Shot& shot, const QSet<DestinationKind>& on, qint64 seconds, HUDCorner corner,
                         Completion completion) = 0;
    // A picture began to settle in the inbox and may soon be presented: a card that shows pictures
    // may start making its thumbnail now. Nothing else changes.
    virtual void prepare(const QString& file) { (void)file; }
    // Shows the deliveries when the card is sending and still shows the shot `shotID`; otherwise
    // records "outcome-not-shown" and gives false.
    virtual bool showOutcome(const QList<Delivery>& deliveries, const QString& shotID) = 0;
    // The shot on the card while the user can still choose; nothing once it was handed on.
    virtual std::optional<Shot> currentShot() const = 0;
    // Whether the picture on the card is open in Mark Up's editor, so that a save of its file is
    // the shot marked up rather than another picture.
    virtual bool markingUp() const { return false; }
    // Sends a waiting shot now with its current choices; nothing without one.
    virtual void send() = 0;
    // Takes the card off the screen; harmless when none is shown.
    virtual void hide() = 0;
    // Where the card itself stands on the screen while it is shown (not the clear margins of its
    // window); nothing when it is not on a screen.
    virtual std::optional<QRect> shownRect() const { return std::nullopt; }

    // The destinations that are not set up: Folder, Dropbox and iCloud Drive without a folder, and
    // Link unless its settings are complete and `linkSecret`, what the keyring holds for its secret
    // key, is a text that is not empty (an item that could not be read, or whose answer has not come
    // yet, is nothing). The keyring is read by the caller, never here: it can keep a caller waiting
    // for as long as its prompt is up.
    static QSet<DestinationKind> unready(const AppSettings& settings,
                                         const std::optional<QString>& linkSecret);
    // The destinations a card never starts with, whatever its defaults or the last shot say: those
    // not set up by the settings alone (a folder kind without a folder, Link with a field still
    // empty). Their chips show as not set up, and a click asks for the set-up.
    static QSet<DestinationKind> keptOff(const AppSettings& settings);
    // What a card asked to start with `asked` ticks: those of them that are not kept off.
    static QSet<DestinationKind> ticked(QSet<DestinationKind> asked, const AppSettings& settings);
    // What a card ticks from the defaults of `settings`: what every window that shows the defaults
    // (the tour's drawing and its last step, the menu's header) counts.
    static QSet<DestinationKind> startsWith(const AppSettings& settings);

    // The "on" field of the card's records: raw values sorted in text order, joined with ",".
    static QString onField(const QSet<DestinationKind>& on);
};
