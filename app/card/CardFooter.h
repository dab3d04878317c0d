#pragma once

#include "card/CardModel.h"
#include "deck/Deck.h"

#include <QString>

#include <optional>

// The lower part of the card, where the user finishes with a shot: the countdown bar, the Keep,
// make-default and Private ticks, the send, open, forget, Copy Text and Mark Up buttons and the
// note; then the sending row, then the outcome. It keeps no state of its own: everything here is
// read from the card's model, and the ticks write their flag and refill the countdown.
class CardFooter {
public:
    enum class Tick { keep, makeDefault, isPrivate };

    // How a tick is drawn and spoken.
    struct TickState {
        bool shown = true;     // the Keep tick is absent when shots are never kept
        QString label;         // beside the box, and its spoken name
        bool on = false;       // the box shows a check mark
        bool disabled = false; // faded, and a click does nothing
        QString help;

        QString value() const { return on ? QStringLiteral("On") : QStringLiteral("Off"); }
        bool operator==(const TickState&) const = default;
    };
    static TickState tick(Tick tick, const CardModel& model);
    // A click on a tick: its flag flips and the countdown is refilled, unless the tick is disabled.
    static void click(Tick tick, CardModel& model);

    // The keep period in words: "1 day", else the number and " days".
    static QString keepSpan(int days);
    // The outcome sentence after a delivery with no failure.
    static QString summary(const CardModel& model);
    // One line per failed delivery ("Link: did not work."), in list order; empty when none failed. A
    // sentence that starts with the destination's name already is not prefixed with it again.
    static QString failureLines(const QList<Delivery>& deliveries);
    // The lines each of `count` failures may take on the card (all of them said, each cut at a word
    // with "…" where it goes on; the Shot Log keeps the whole text).
    static int linesPerFailure(int count);

    // "Send Now" while something is ticked or the shot is private, else "Close".
    static QString sendText(const CardModel& model);
    // "Play" for a recording, else "Open".
    static QString openText(const CardModel& model);
    // The Copy Text / Mark Up row is there unless the shot is a recording.
    static bool showsTextRow(const CardModel& model);
    static bool copyTextEnabled(const CardModel& model);
    static bool markUpEnabled(const CardModel& model);
    // The note under the buttons, hidden while private; dark once Copy Text or Mark Up did its work.
    static std::optional<QString> note(const CardModel& model);
    static Deck::Token noteToken(const CardModel& model);

    // The countdown fill: its width within `width`, and its colour (muted while held).
    static double countdownWidth(const CardModel& model, double width);
    static Deck::Token countdownToken(const CardModel& model);

    // Mark Up's help, naming the picture editor it opens.
    static QString markUpHelp(const QString& editor);

    static const QString privateLine;
    static const QString sendingText;
    static const QString copyTextHelp;
    static const QString forgetHelp;
    static const QString forgetName;
};
