/*
 * Works out which desktop the session runs on and writes the sentences that tell the person which
 * screenshot keys will not bring up a card. current() gathers the facts into a plain value: the
 * desktop, Wayland or not, whether its screenshot program is there and, on other X11 desktops,
 * what KeyTakers reports. keysTakeNothing() and someKeysLost() turn those facts into text through
 * the helpers: lost keys are grouped by who takes them, each group becomes a clause, and the
 * clauses are joined into one sentence. The second stays empty whenever the first has something to
 * say.
 */
#include "platform/DesktopTraits.h"

#include "platform/DesktopHotKeys.h"
#include "platform/DisplayPlatform.h"
#include "platform/KeyTakers.h"
#include "records/Branding.h"

#include <QStandardPaths>
#include <QStringList>

#include <algorithm>

namespace {

// "A", "A and B", "A, B and C" (with `last` for "and").
QString listed(const QStringList& items, const QString& last) {
    // An empty list gives an empty string, as value(0) of a list without items is a default
    // QString; a single item comes back alone.
    if (items.size() < 2) return items.value(0);
    return items.mid(0, items.size() - 1).join(QStringLiteral(", ")) + QLatin1Char(' ') + last + QLatin1Char(' ') +
           items.last();
}

// The parts run together without a separator inside double brackets: parts "A" and "B" give
// "[[AB]]".
QString token(const KeyCombo& combo) {
    return QStringLiteral("[[") + combo.parts().join(QString()) + QStringLiteral("]]");
}

// What happens to the lost keys among `takers`, a clause for each program they go to, then for the
// window manager's own, then for those a window manager holds whose bindings could not be read, then
// for those nothing answers.
QStringList lostClauses(const QList<DesktopTraits::KeyTaker>& takers) {
    using Who = DesktopTraits::KeyTaker::Who;
    struct Group {
        Who who;
        QString name;
        QStringList keys;
    };
    // A list searched in order rather than a hash, so groups and the keys in them keep the order
    // of `takers`.
    QList<Group> groups;
    for (const DesktopTraits::KeyTaker& taker : takers) {
        if (!taker.lost()) continue;
        const QString name = taker.name.isEmpty() ? (taker.who == Who::unknown ? QStringLiteral("the window manager")
                                                                                : QStringLiteral("another program"))
                                                  : taker.name;
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const Group& g) { return g.who == taker.who && g.name == name; });
        // The iterator is taken anew from insert(), since growing the list can move its storage
        // and leave the old end iterator invalid.
        if (group == groups.end()) group = groups.insert(groups.end(), Group{taker.who, name, {}});
        group->keys << token(taker.combo);
    }
    QStringList clauses;
    // This list sets the order of the clauses, whatever order the keys came in. `caught` is not in
    // it because lost() has already dropped those takers.
    for (Who who : {Who::program, Who::windowManager, Who::unknown, Who::nothing})
        for (const Group& group : std::as_const(groups)) {
            if (group.who != who) continue;
            // Two unanswered keys read "nothing answers A or B", while a program's read "A and B
            // go to ...".
            const QString keys = listed(group.keys, who == Who::nothing ? QStringLiteral("or") : QStringLiteral("and"));
            if (who == Who::program)
                clauses << keys + (group.keys.size() == 1 ? QStringLiteral(" goes to ") : QStringLiteral(" go to ")) +
                               group.name + QStringLiteral(", whose shots ") + Branding::productName +
                               QStringLiteral(" never sees");
            else if (who == Who::windowManager)
                clauses << group.name + QStringLiteral(" keeps ") + keys + QStringLiteral(" for itself");
            else if (who == Who::unknown)
                clauses << group.name + QStringLiteral(" holds ") + keys +
                               QStringLiteral(" and its settings cannot be read, so ") + Branding::productName +
                               QStringLiteral(" cannot tell whether ") +
                               (group.keys.size() == 1 ? QStringLiteral("its shots reach it")
                                                       : QStringLiteral("their shots reach it"));
            else
                clauses << QStringLiteral("nothing answers ") + keys;
        }
    return clauses;
}

// Unlike listed(), this puts a comma before "and" for two clauses as well, which keeps them apart
// when a clause has commas or an "and" of its own.
QString joinedClauses(const QStringList& clauses) {
    if (clauses.size() < 2) return clauses.value(0);
    return clauses.mid(0, clauses.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(", and ") + clauses.last();
}

} // namespace

DesktopTraits DesktopTraits::current() {
    const QString desktop = DesktopHotKeys::sessionDesktop();
    // The search path is looked at on KDE only; any other desktop counts as having its screenshot
    // program.
    const bool program = desktop != QLatin1String("kde") || spectacleInstalled();
    DesktopTraits traits{desktop, DisplayPlatform::waylandSession(), program};
    // On any other X11 desktop the keys go wherever the person's window manager or key daemon sends
    // them: what answers them was looked at on the display.
    if (desktop.isEmpty() && !traits.wayland) traits.keyTakers = KeyTakers::shared().takers();
    return traits;
}

bool DesktopTraits::spectacleInstalled() {
    return !QStandardPaths::findExecutable(QStringLiteral("spectacle")).isEmpty();
}

// A combination that was not looked at counts as not lost, so with an empty keyTakers the answer
// is false for every key.
bool DesktopTraits::lost(const KeyCombo& combo) const {
    return std::any_of(keyTakers.cbegin(), keyTakers.cend(),
                       [&](const KeyTaker& taker) { return taker.combo == combo && taker.lost(); });
}

QString DesktopTraits::keysTakeNothing() const {
    if (!screenshotProgram) {
        if (desktop == QLatin1String("kde"))
            return QStringLiteral("Spectacle, KDE's screenshot program, is not installed, so the desktop's screenshot "
                                  "keys take nothing.");
        return QStringLiteral("The desktop's screenshot program is not installed, so its screenshot keys take nothing.");
    }
    // The test for an empty list is needed: all_of over no items is true, and would declare all
    // keys lost before any had been looked at.
    if (keyTakers.isEmpty() ||
        !std::all_of(keyTakers.cbegin(), keyTakers.cend(), [](const KeyTaker& taker) { return taker.lost(); }))
        return {};
    // A single unreadable holder softens the whole sentence to "is known to", since that key may
    // work after all.
    const bool unknown = std::any_of(keyTakers.cbegin(), keyTakers.cend(),
                                     [](const KeyTaker& taker) { return taker.who == KeyTaker::Who::unknown; });
    return (unknown ? QStringLiteral("On this desktop no screenshot key is known to bring up the card: ")
                    : QStringLiteral("On this desktop none of the screenshot keys brings up the card: ")) +
           joinedClauses(lostClauses(keyTakers)) + QLatin1Char('.');
}

QString DesktopTraits::someKeysLost() const {
    // With every key lost or the screenshot program missing, the other sentence has said it all;
    // this one is for the mixed case.
    if (!keysTakeNothing().isEmpty()) return {};
    const QStringList clauses = lostClauses(keyTakers);
    if (clauses.isEmpty()) return {};
    return QStringLiteral("On this desktop ") + joinedClauses(clauses) + QLatin1Char('.');
}

QString DesktopTraits::displayName() const {
    if (desktop == QLatin1String("gnome")) return QStringLiteral("GNOME");
    if (desktop == QLatin1String("kde")) return QStringLiteral("KDE");
    return {};
}
