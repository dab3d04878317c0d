/*
 * Words the reasons why shortcuts don't work, for a page, a menu and the key recorder. kind()
 * first folds together reasons that should read alike. pageLine() groups the refused modes by that
 * result and writes one sentence for each group, menuTitle() finds one heading for all of them,
 * and pasteLine() and recorder() speak of a single set of keys. desktopPlace() adds where the keys
 * can be changed on the desktops it knows. Nothing here keeps state; the text depends on the
 * arguments, the product name and the helpers called.
 */
#include "model/ShortcutRefusal.h"

#include "model/ShortcutRule.h"
#include "records/Branding.h"

#include <QStringList>

namespace ShortcutRefusal {

namespace {

bool otherProgram(Status why) {
    return why == HotKeyBackend::heldElsewhere || why == HotKeyBackend::heldHere;
}

// Left without a full stop, so that callers can go on with ", so these keys cannot work." or close
// it themselves.
QString noShortcutsHere() {
    return QStringLiteral("This session has no X display and no shortcut service of the desktop that ") +
           Branding::productName + QStringLiteral(" can use");
}

QString asksAgain() {
    return Branding::productName + QStringLiteral(" asks it again until it does.");
}

// " Change it in PLACE, or choose other keys." / " Choose other keys."
QString changeOrChoose(const QString& desktop, const char* it) {
    // `it` is the pronoun for the keys: "them" after a list, "it" after a single shortcut. For
    // "kde" and "them" the result is " Change them in System Settings → Shortcuts, or choose other
    // keys." The leading space is needed because callers append this right after a full stop.
    if (const std::optional<QString> place = desktopPlace(desktop))
        return QStringLiteral(" Change ") + QLatin1String(it) + QStringLiteral(" in ") + *place +
               QStringLiteral(", or choose other keys.");
    return QStringLiteral(" Choose other keys.");
}

// Speaks for all `names` at once, so the caller must pass only shortcuts refused for the same
// reason.
QString sentence(Status why, const QStringList& names, const QString& desktop) {
    const QString list = names.join(QStringLiteral(", "));
    switch (why) {
    case HotKeyBackend::heldByDesktop:
        return QStringLiteral("Other shortcuts of the desktop hold: ") + list + QLatin1Char('.') +
               changeOrChoose(desktop, "them");
    case HotKeyBackend::noDisplay:
        return noShortcutsHere() + QStringLiteral(", so these shortcuts cannot work: ") + list + QLatin1Char('.');
    case HotKeyBackend::noService:
    case HotKeyBackend::unexpectedAnswer:
        return QStringLiteral("The desktop's shortcut service did not take: ") + list +
               QStringLiteral(". Try again later, or choose other keys.");
    case HotKeyBackend::noAnswer:
        return QStringLiteral("The desktop's shortcut service has not answered yet for: ") + list +
               QStringLiteral(". ") + asksAgain();
    case HotKeyBackend::keyNotOnKeyboard:
        return QStringLiteral("The keyboard has no key for: ") + list + QStringLiteral(". Choose other keys.");
    case HotKeyBackend::typesText:
        return QStringLiteral("These shortcuts type text in every app, so they are off: ") + list +
               QStringLiteral(". Choose keys with Super, Ctrl or Alt.");
    // These share the closing sentence about another app. pageLine() passes statuses through
    // kind(), so of the three only heldElsewhere arrives from there.
    case HotKeyBackend::accepted:
    case HotKeyBackend::heldHere:
    case HotKeyBackend::heldElsewhere:
        break;
    }
    return QStringLiteral("Another app holds: ") + list + QStringLiteral(". Choose other keys.");
}

// Each title ends in a colon and a space because menuTitle() puts the labels straight after it.
QString title(Status why) {
    switch (why) {
    case HotKeyBackend::heldByDesktop:
        return QStringLiteral("The Desktop Holds a Shortcut: ");
    case HotKeyBackend::noDisplay:
        return QStringLiteral("No Display for Shortcuts: ");
    case HotKeyBackend::noService:
    case HotKeyBackend::unexpectedAnswer:
        return QStringLiteral("The Desktop Did Not Take a Shortcut: ");
    case HotKeyBackend::noAnswer:
        return QStringLiteral("The Desktop Has Not Answered Yet: ");
    case HotKeyBackend::keyNotOnKeyboard:
        return QStringLiteral("A Shortcut's Key Is Not on the Keyboard: ");
    case HotKeyBackend::typesText:
        return QStringLiteral("A Shortcut Types Text: ");
    case HotKeyBackend::accepted:
    case HotKeyBackend::heldHere:
    case HotKeyBackend::heldElsewhere:
        break;
    }
    return QStringLiteral("Another App Holds a Shortcut: ");
}

// The same sentence for the same reason: the two ways another program holds keys are one, and so
// are the two ways the service did not take them.
Status kind(Status why) {
    // Callers that compare or group reasons must compare the results of kind(), not raw statuses;
    // otherwise heldHere and heldElsewhere would give the same sentence twice. `accepted` is
    // folded into heldElsewhere as well, so it also has a wording.
    if (why == HotKeyBackend::unexpectedAnswer) return HotKeyBackend::noService;
    return otherProgram(why) || why == HotKeyBackend::accepted ? HotKeyBackend::heldElsewhere : why;
}

} // namespace

QString pasteOtherLabel() {
    return QStringLiteral("Paste the Other Form");
}

// True when everything refused is merely waiting for an answer. No refusals at all give false, and
// so does a refused mode without a `why` to ask. Two modes with noAnswer and a `pasteOther` of
// noService give false; with `pasteOther` absent the same two give true.
bool allUnanswered(const QList<Capture::Mode>& refused, const Why& why, std::optional<Status> pasteOther) {
    if (refused.isEmpty() && !pasteOther) return false;
    for (const Capture::Mode mode : refused)
        if (!why || why(mode) != HotKeyBackend::noAnswer) return false;
    return !pasteOther || *pasteOther == HotKeyBackend::noAnswer;
}

// The desktop name must match exactly, in lower case. For other desktops callers leave the place
// out or use a general phrase.
std::optional<QString> desktopPlace(const QString& desktop) {
    if (desktop == QLatin1String("gnome")) return QStringLiteral("Settings \u2192 Keyboard \u2192 Keyboard Shortcuts");
    if (desktop == QLatin1String("kde")) return QStringLiteral("System Settings \u2192 Shortcuts");
    return std::nullopt;
}

// Reasons keep the order in which they first occur. If modes A, B and C are refused with heldHere,
// noDisplay and heldElsewhere, `order` becomes heldElsewhere, noDisplay and `names` becomes {A,
// C}, {B}: two sentences, the first about A and C. Without `why`, each mode counts as held by
// another app; without refused modes the text is empty.
QString pageLine(const QList<Capture::Mode>& refused, const Why& why, const QString& desktop) {
    QList<Status> order;
    QList<QStringList> names;
    for (const Capture::Mode mode : refused) {
        const Status k = kind(why ? why(mode) : HotKeyBackend::heldElsewhere);
        qsizetype at = order.indexOf(k);
        if (at < 0) {
            // `order` and `names` grow together, because the index `at` has to mean the same
            // reason in both.
            order << k;
            names << QStringList();
            at = order.size() - 1;
        }
        names[at] << mode.label();
    }
    QStringList sentences;
    for (qsizetype i = 0; i < order.size(); ++i)
        sentences << sentence(order.at(i), names.at(i), desktop);
    return sentences.join(QLatin1Char(' '));
}

// Lists the refused modes and then the paste shortcut under one heading. A reason common to all of
// them gives its own title, and differing reasons give the general "Shortcuts Not Working: ".
QString menuTitle(const QList<Capture::Mode>& refused, const Why& why, std::optional<Status> pasteOther) {
    QStringList labels;
    std::optional<Status> shared;
    bool mixed = false;
    const auto add = [&](const QString& label, Status why) {
        labels << label;
        const Status k = kind(why);
        // Comparing with the previous label is enough, because `mixed` is not reset: noAnswer,
        // noDisplay, noDisplay sets it at the second label and it stays set at the third.
        if (shared && *shared != k) mixed = true;
        shared = k;
    };
    for (const Capture::Mode mode : refused)
        add(mode.label(), why ? why(mode) : HotKeyBackend::heldElsewhere);
    if (pasteOther) add(pasteOtherLabel(), *pasteOther);
    // `shared` is empty only when nothing was added; the heading then stands without labels.
    const QString head = mixed ? QStringLiteral("Shortcuts Not Working: ")
                               : title(shared.value_or(HotKeyBackend::heldElsewhere));
    return head + labels.join(QStringLiteral(", "));
}

// Because the switch is on kind(), unexpectedAnswer reads like noService, and the statuses for
// another program reach the closing line through the default.
QString pasteLine(Status why, const QString& desktop) {
    switch (kind(why)) {
    case HotKeyBackend::heldByDesktop:
        return QStringLiteral("Another shortcut of the desktop holds those keys.") + changeOrChoose(desktop, "it");
    case HotKeyBackend::noDisplay:
        return noShortcutsHere() + QStringLiteral(", so these keys cannot work.");
    case HotKeyBackend::noService:
        return QStringLiteral("The desktop's shortcut service did not take those keys. Try again later, or "
                              "choose other keys.");
    case HotKeyBackend::noAnswer:
        return QStringLiteral("The desktop's shortcut service has not answered yet for those keys. ") + asksAgain();
    case HotKeyBackend::keyNotOnKeyboard:
        return QStringLiteral("The keyboard has no key for those keys. Choose other keys.");
    case HotKeyBackend::typesText:
        return QStringLiteral("Those keys type text in every app, so they are off. Choose keys with Super, Ctrl or Alt.");
    default:
        break;
    }
    return QStringLiteral("Another app holds those keys. Choose other keys.");
}

QString onlyXWindows() {
    return QStringLiteral("No shortcut service of the desktop runs in this session, so these keys work only while "
                          "an X window has the keyboard, not over the desktop's own windows.");
}

// Gives a phrase that can follow "belongs to" in recorder(), not a whole sentence. The first entry
// with the same keys and a kind handled here decides; a matching entry of another kind is passed
// over and the search goes on.
std::optional<QString> windowManagerHolder(const QList<DesktopTraits::KeyTaker>& takers, const KeyCombo& combo) {
    using Who = DesktopTraits::KeyTaker::Who;
    for (const DesktopTraits::KeyTaker& taker : takers) {
        if (taker.combo != combo) continue;
        // A taker named "xterm" gives "the window manager, which runs xterm with it"; without a
        // name it says "another program".
        if (taker.who == Who::program)
            return QStringLiteral("the window manager, which runs ") +
                   (taker.name.isEmpty() ? QStringLiteral("another program") : taker.name) + QStringLiteral(" with it");
        if (taker.who == Who::windowManager || taker.who == Who::unknown)
            return taker.name.isEmpty() ? QStringLiteral("the window manager")
                                        : QStringLiteral("the window manager, ") + taker.name;
    }
    return std::nullopt;
}

// `head` has no full stop because the place, where there is one, continues the sentence.
QString keysNeverArrived(const QString& desktop) {
    const QString head = QStringLiteral("No keys came: keys the desktop uses for its own shortcuts never reach ") +
                         Branding::productName + QStringLiteral(". Choose other keys");
    if (const std::optional<QString> place = desktopPlace(desktop))
        return head + QStringLiteral(", or free them in ") + *place + QLatin1Char('.');
    return head + QLatin1Char('.');
}

// `reason` is appended as it stands, so it must be a complete sentence. With `given`, the text
// begins with those keys and "was"; without it, with "The keys set in" and "were".
QString desktopKeysRefused(const QString& label, const KeyCombo& kept, const std::optional<KeyCombo>& given,
                           const QString& reason, const QString& desktop) {
    // The sentence can't do without a place, so an unknown desktop gets a general phrase here
    // instead of an omission.
    const QString place = desktopPlace(desktop).value_or(QStringLiteral("the desktop's shortcut settings"));
    const QString keys = given ? QStringLiteral("[[") + given->display() + QStringLiteral("]] set in ") + place +
                                     QStringLiteral(" was")
                               : QStringLiteral("The keys set in ") + place + QStringLiteral(" were");
    return keys + QStringLiteral(" not taken for ") + label + QStringLiteral(", which keeps [[") + kept.display() +
           QStringLiteral("]]. ") + reason;
}

QString recorder(const KeyCombo& combo, Status why, const QString& desktop, const QString& holder) {
    const QString caps = QStringLiteral("[[") + combo.display() + QStringLiteral("]]");
    // Tested before kind(), which would turn it into noService and lose this wording.
    if (why == HotKeyBackend::unexpectedAnswer)
        return QStringLiteral("The desktop's shortcut service answered something unexpected. Try again.");
    switch (kind(why)) {
    case HotKeyBackend::heldByDesktop:
        // For the desktop, `holder` is the name of a shortcut and is put in quotation marks; in
        // the closing lines below it names the owner of the keys. The other reasons ignore it.
        if (!holder.isEmpty())
            return QStringLiteral("The desktop's shortcut \u201C") + holder + QStringLiteral("\u201D holds ") + caps +
                   QLatin1Char('.') + changeOrChoose(desktop, "it");
        return QStringLiteral("Another shortcut of the desktop holds ") + caps + QLatin1Char('.') +
               changeOrChoose(desktop, "it");
    case HotKeyBackend::noDisplay:
        return noShortcutsHere() + QLatin1Char('.');
    // Both ask for another try here, unlike on the page, where a missing answer is said to be
    // asked for again.
    case HotKeyBackend::noService:
    case HotKeyBackend::noAnswer:
        return QStringLiteral("The desktop's shortcut service did not answer. Try again.");
    case HotKeyBackend::keyNotOnKeyboard:
        return QStringLiteral("The keyboard has no key for ") + caps + QLatin1Char('.');
    case HotKeyBackend::typesText:
        return ShortcutRule::shiftTypes(combo);
    default:
        break;
    }
    // Reached when another program holds the keys. A `holder` such as "the window manager" gives
    // "belongs to the window manager. Choose other keys."
    if (!holder.isEmpty()) return caps + QStringLiteral(" belongs to ") + holder + QStringLiteral(". Choose other keys.");
    return QStringLiteral("Another app holds ") + caps + QLatin1Char('.');
}

} // namespace ShortcutRefusal
