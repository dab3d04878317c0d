/*
 * Turns the card's model into what the footer shows: tick states and their help, button texts, the
 * note, the outcome's sentences and the countdown's width and colour. Apart from click(), the
 * functions only read what they are given, so they can be called again at each redraw. click()
 * asks tick() for the current state before it edits the model, which keeps drawing and clicking
 * under one rule. Private outranks the other choices in most of these answers.
 */
#include "card/CardFooter.h"

#include "records/Branding.h"

#include <QStringList>

#include <algorithm>

const QString CardFooter::privateLine = QStringLiteral("To Photos' Hidden album only. Not copied, not kept.");
const QString CardFooter::sendingText = QStringLiteral("Sending\u2026");
const QString CardFooter::copyTextHelp =
    QStringLiteral("Reads the words in this shot on this computer and copies them, in place of the picture.");
const QString CardFooter::forgetHelp =
    QStringLiteral("Forget this shot: nothing is sent and the file is not kept");
const QString CardFooter::forgetName = QStringLiteral("Forget this shot");

CardFooter::TickState CardFooter::tick(Tick tick, const CardModel& model) {
    TickState state;
    switch (tick) {
    case Tick::keep:
        state.shown = model.keepMode != KeepMode::never;
        state.label = QStringLiteral("Keep a copy");
        // Private only masks the choice: model.keep stays as it was, so unticking Private shows
        // the earlier tick again. The defaults tick below works the same way.
        state.on = model.keep && !model.isPrivate;
        state.disabled = model.isPrivate;
        if (model.isPrivate)
            state.help = QStringLiteral("A private shot is not kept. Untick Private to keep a copy.");
        else if (model.keep)
            state.help = QStringLiteral("A copy stays in the Shot Log for ") + keepSpan(model.keepDays) +
                         QStringLiteral(" so you can send it again or get it back. Untick to throw this shot "
                                        "away once it is sent.");
        else
            state.help =
                QStringLiteral("This shot is not kept once it is sent. Tick to keep a copy in the Shot "
                               "Log for ") +
                keepSpan(model.keepDays) + QLatin1Char('.');
        break;
    case Tick::makeDefault:
        state.label = QStringLiteral("Make these my defaults");
        state.on = model.makeDefault && !model.isPrivate;
        state.disabled = model.isPrivate;
        state.help =
            model.isPrivate
                ? QStringLiteral("A private shot sets no defaults. Untick Private first.")
                : QStringLiteral("When this shot is sent, the destinations ticked on it become what every "
                                 "new card starts with.");
        break;
    case Tick::isPrivate:
        state.label = QStringLiteral("Private");
        state.on = model.isPrivate;
        state.disabled = !model.photosUsable;
        state.help =
            model.photosUsable
                ? QStringLiteral("This shot goes only to Photos' Hidden album. It is not copied to the "
                                 "clipboard, not sent anywhere else, and not kept in the Shot Log.")
                : QStringLiteral("Private needs Photos. Allow ") + Branding::productName +
                      QStringLiteral(" in Settings \u2192 Destinations \u2192 Photos first.");
        break;
    }
    return state;
}

void CardFooter::click(Tick which, CardModel& model) {
    const TickState state = tick(which, model);
    // The state that draws the tick also guards it, so a click on a hidden or disabled tick leaves
    // the model untouched.
    if (!state.shown || state.disabled) return;
    model.change([which](CardModel& m) {
        switch (which) {
        case Tick::keep:
            m.keep = !m.keep;
            break;
        case Tick::makeDefault:
            m.makeDefault = !m.makeDefault;
            break;
        case Tick::isPrivate:
            m.isPrivate = !m.isPrivate;
            break;
        }
        // Runs inside the same change() as the flip, whichever tick was clicked.
        m.refill();
    });
}

// Only exactly 1 takes the singular; 0 gives "0 days".
QString CardFooter::keepSpan(int days) {
    return days == 1 ? QStringLiteral("1 day") : QString::number(days) + QStringLiteral(" days");
}

QString CardFooter::summary(const CardModel& model) {
    if (model.isPrivate) return QStringLiteral("Sent to Photos' Hidden album. Not copied, not kept.");
    if (model.reading) return QStringLiteral("Reading the words\u2026");
    QStringList sent;
    for (const Delivery& delivery : model.deliveries) {
        if (!delivery.ok) continue;
        if (delivery.kind == DestinationKind::photos && delivery.detail)
            sent << label(delivery.kind) + QStringLiteral(" (") + *delivery.detail + QLatin1Char(')');
        else
            sent << label(delivery.kind);
    }
    // One good delivery is enough for this sentence; failed ones are passed over here and worded
    // by failureLines(). A Photos delivery with the detail "Trips" adds " (Trips)" after its
    // label.
    if (!sent.isEmpty())
        return QStringLiteral("Sent to ") + sent.join(QStringLiteral(", ")) + QLatin1Char('.');
    if (model.keep)
        return QStringLiteral("Nothing sent. The shot is in the Shot Log for ") + keepSpan(model.keepDays) +
               QLatin1Char('.');
    return QStringLiteral("Nothing sent, and not kept.");
}

QString CardFooter::failureLines(const QList<Delivery>& deliveries) {
    QStringList lines;
    for (const Delivery& delivery : deliveries) {
        if (delivery.ok) continue;
        const QString name = label(delivery.kind);
        const QString error = delivery.error.value_or(QStringLiteral("did not work."));
        // A sentence that already names its destination ("Link could not read …") stands alone.
        if (error.startsWith(name + QLatin1Char(' ')))
            lines << error;
        else
            lines << name + QStringLiteral(": ") + error;
    }
    // Empty when no delivery failed, and there is no trailing line break.
    return lines.join(QLatin1Char('\n'));
}

// The more failures, the fewer lines each may take: one gets 3, two get 2 each (4 in all), three
// or more get 1 each.
int CardFooter::linesPerFailure(int count) {
    if (count <= 1) return 3;
    return count == 2 ? 2 : 1;
}

QString CardFooter::sendText(const CardModel& model) {
    // Private counts as a destination even with nothing else ticked, so the button then still
    // offers to send.
    return !model.on.isEmpty() || model.isPrivate ? QStringLiteral("Send Now") : QStringLiteral("Close");
}

QString CardFooter::openText(const CardModel& model) {
    return model.shot && model.shot->isMovie ? QStringLiteral("Play") : QStringLiteral("Open");
}

bool CardFooter::showsTextRow(const CardModel& model) {
    // A card without a shot is treated like a picture: the row shows, and openText() says Open.
    return !model.shot || !model.shot->isMovie;
}

bool CardFooter::copyTextEnabled(const CardModel& model) {
    // False while a read is running, so the button cannot start a second one over it.
    return !model.reading && !model.isPrivate;
}

bool CardFooter::markUpEnabled(const CardModel& model) {
    return !model.isPrivate;
}

std::optional<QString> CardFooter::note(const CardModel& model) {
    // The note is withheld, not cleared, so it shows again once the shot is no longer private.
    if (model.isPrivate) return std::nullopt;
    return model.note;
}

Deck::Token CardFooter::noteToken(const CardModel& model) {
    return model.markedUp || model.textCopied ? Deck::Token::ink : Deck::Token::muted;
}

double CardFooter::countdownWidth(const CardModel& model, double width) {
    // With 3 of 5 seconds left and a width of 200 this gives 120. The floor of 0.1 keeps a total
    // of 0 from dividing by zero, and time below zero gives 0 rather than a negative width.
    return std::max(0.0, model.remaining / std::max(model.total, 0.1) * width);
}

Deck::Token CardFooter::countdownToken(const CardModel& model) {
    return model.pinned || model.hovering ? Deck::Token::muted : Deck::Token::accent;
}

QString CardFooter::markUpHelp(const QString& editor) {
    return QStringLiteral("Opens the shot in ") + editor + QStringLiteral(" to draw on it. Close ") + editor +
           QStringLiteral("'s window, then Send puts the marked shot where you tick.");
}
