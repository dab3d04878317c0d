/*
 * Turns the application's state into the complete content of the menu. MenuSnapshot::of() first
 * copies what is needed out of the model; deriveMenu() then builds the rows from that copy without
 * asking the model again. Helpers supply the header line, the problem rows and the commands of
 * each recent shot. Rows that depend on a condition carry a flag or stay unset, so whoever shows
 * the menu has to check these before using a row.
 */
#include "menu/MenuContent.h"

#include "model/ShortcutRefusal.h"

#include "intake/LocaleDates.h"
#include "records/Branding.h"
#include "model/AppModel.h"
#include "model/DestinationSetUp.h"
#include "records/Keychain.h"
#include "model/ShotCard.h"

#include <limits>

using MenuRows::Ink;
using MenuRows::Row;
using MenuRows::Trailing;

namespace {

const QString middleDot = QStringLiteral(" \u00B7 ");
const QString warning = QStringLiteral("exclamationmark.triangle.fill");

// Applies the warning tint shared by the problem rows. The symbol is left to the caller because
// the pause and backlog rows use their own instead of the triangle.
Row problemRow(const QString& title, std::optional<QString> subtitle, const QString& symbol) {
    Row row;
    row.title = title;
    row.subtitle = std::move(subtitle);
    row.symbol = symbol;
    row.tint = Ink::warn;
    return row;
}

Row plainRow(const QString& title, const QString& symbol, Trailing trailing = {}) {
    Row row;
    row.title = title;
    row.symbol = symbol;
    row.trailing = std::move(trailing);
    return row;
}

// Without a combination the trailing part is a default one, so the row shows no keys.
Trailing capsOf(const std::optional<KeyCombo>& combo) {
    if (!combo) return {};
    return Trailing::keys(combo->parts());
}

// Numbers the blocks that ruleAbove() separates: retry, resend, open together with reveal, and
// remove. The switch has no default, which lets a compiler warn when a new kind is not handled;
// the return after it covers values outside the enumeration.
int group(ShotCommand::Kind kind) {
    switch (kind) {
    case ShotCommand::Kind::retry:
        return 0;
    case ShotCommand::Kind::resend:
        return 1;
    case ShotCommand::Kind::open:
    case ShotCommand::Kind::reveal:
        return 2;
    case ShotCommand::Kind::remove:
        return 3;
    }
    return 3;
}

// Gives "1 Shot Caught While..." and "2 Shots Caught While...". A count of 0 also takes the
// plural, but deriveMenu() marks that row as not shown.
QString backlogTitle(int count) {
    return QString::number(count) + (count == 1 ? QStringLiteral(" Shot") : QStringLiteral(" Shots")) +
           QStringLiteral(" Caught While ") + Branding::productName + QStringLiteral(" Was Off");
}

// Joins two parallel lists by position: the reason for a mode sits at the index the mode has in
// `refused`. A mode that is not there gives index -1, and value() then answers heldElsewhere, as
// it does when the reasons run short. Both lists are captured by copy, so the returned function
// does not depend on the arguments staying alive.
ShortcutRefusal::Why refusedWhy(const QList<Capture::Mode>& refused, const QList<HotKeyBackend::Status>& why) {
    return [refused, why](Capture::Mode mode) { return why.value(refused.indexOf(mode), HotKeyBackend::heldElsewhere); };
}

} // namespace

MenuSnapshot MenuSnapshot::of(AppModel& model) {
    MenuSnapshot snapshot;
    snapshot.settings = model.settings();
    snapshot.paused = model.isPaused();
    snapshot.inboxUnwatched = model.inboxUnwatched();
    snapshot.photosFlag = model.photosFlag();
    snapshot.dropboxTakingShots = model.dropboxTakingShots();
    // The loop below appends one reason for each refused mode in the same order. refusedWhy()
    // relies on that match, so neither list may be sorted or filtered alone.
    snapshot.refusedKeys = model.hotKeys().refused();
    for (const Capture::Mode mode : snapshot.refusedKeys)
        snapshot.refusedWhy << model.hotKeys().refusal(mode);
    // Set only after a refusal, because its mere presence makes deriveMenu() show the row about
    // keys.
    if (model.hotKeys().pasteOtherRefused()) snapshot.pasteOtherWhy = model.hotKeys().pasteOtherRefusal();
    snapshot.settingsSaveFailed = model.settingsSaveFailed();
    snapshot.storageProblem = model.storageProblem();
    snapshot.unseenFailure = model.unseenFailure();
    snapshot.lastCaptureFailure = model.lastCaptureFailure();
    snapshot.backlogShots = model.backlogShots();
    snapshot.updateStatus = model.updateStatus();
    // Asks for the entries without a limit because the Recent Shots subtitle counts them;
    // deriveMenu() cuts the submenu down to five itself.
    snapshot.keptEntries = model.keptEntries(std::numeric_limits<int>::max());
    // Works on the settings copied above, so that copy has to come first.
    snapshot.notSetUp = DestinationSetUp::missing(snapshot.settings);
    snapshot.linkKeyringLocked = Keychain::knownLocked(Keychain::linkSecret);
    snapshot.version = Branding::version();
    // One moment serves the whole menu, so the pause title and the age of the newest shot are
    // reckoned from the same time.
    snapshot.now = model.now();
    return snapshot;
}

// Compares only neighbours, so the commands must already be in group order. For a shot with a
// failed delivery to retry, rules fall above the first destination, above "Open" and above "Delete
// Kept Copy". The first row and an index outside the list get none.
bool ruleAbove(const QList<ShotCommand>& commands, qsizetype index) {
    return index > 0 && index < commands.size() &&
           group(commands[index].kind) != group(commands[index - 1].kind);
}

// The first condition that holds decides the line, so the order of the tests is their priority: an
// unwatched inbox hides a pause, and a pause hides shortcuts that are not routed. Destinations are
// named only when none of these applies.
QString headerLine(const MenuSnapshot& snapshot) {
    // Before anything else: no shot reaches the application, whatever it would do with one.
    if (snapshot.inboxUnwatched)
        return QStringLiteral("Not catching shots: the inbox cannot be watched, trying again");
    if (snapshot.paused) return QStringLiteral("Paused: the computer saves screenshots where it did before");
    if (!snapshot.settings.routeMacShortcuts)
        return QStringLiteral("Not catching the computer's own shortcuts");
    // What a card would tick: a destination on by default that is not set up stays off it.
    const QSet<DestinationKind> on = ShotCard::startsWith(snapshot.settings);
    QStringList labels;
    // Goes through the full list of destinations rather than the set, because a QSet has no
    // dependable order and the labels could change places from one run to the next.
    for (DestinationKind kind : allCases<DestinationKind>())
        if (on.contains(kind)) labels << label(kind);
    if (labels.isEmpty()) return QStringLiteral("Every shot: nothing on by default");
    // Up to three destinations are named; with four the line becomes "Every shot: 4 places".
    if (labels.size() <= 3) return QStringLiteral("Every shot: ") + labels.join(QStringLiteral(", "));
    return QStringLiteral("Every shot: ") + QString::number(labels.size()) + QStringLiteral(" places");
}

// Adds the commands block by block, in the order group() numbers them, as ruleAbove() needs. Only
// a resend names a destination; the other commands carry nullopt there.
QList<ShotCommand> shotCommands(const ShotEntry& entry, const QSet<DestinationKind>& notSetUp,
                                bool keyringLocked) {
    QList<ShotCommand> commands;
    // The retry row names just the destinations that retried() returns from the failed ones, and
    // is left out when that list is empty.
    const QList<DestinationKind> failed = DestinationSetUp::retried(entry.failedKinds(), notSetUp);
    if (!failed.isEmpty()) {
        QStringList labels;
        for (DestinationKind kind : failed)
            labels << label(kind);
        Row row = plainRow(QStringLiteral("Retry Failed: ") + labels.join(QStringLiteral(", ")),
                           QStringLiteral("arrow.clockwise.circle"));
        row.bold = true;
        commands << ShotCommand{ShotCommand::Kind::retry, std::nullopt, row};
    }
    // Each destination gets a row whatever its state. Having been reached or not being set up only
    // adds a mark, so a shot can be sent again to a place it already reached.
    for (DestinationKind kind : allCases<DestinationKind>()) {
        Row row = plainRow(label(kind), symbol(kind));
        if (entry.reached(kind)) MenuRows::markReached(row);
        if (const std::optional<QString> why = DestinationSetUp::mark(kind, notSetUp, keyringLocked))
            MenuRows::markNotSetUp(row, *why);
        commands << ShotCommand{ShotCommand::Kind::resend, kind, row};
    }
    commands << ShotCommand{ShotCommand::Kind::open, std::nullopt,
                            plainRow(QStringLiteral("Open"), QStringLiteral("arrow.up.forward.square"))};
    commands << ShotCommand{ShotCommand::Kind::reveal, std::nullopt,
                            plainRow(QStringLiteral("Show in Files"), QStringLiteral("folder"))};
    Row remove = plainRow(QStringLiteral("Delete Kept Copy"), QStringLiteral("trash"));
    MenuRows::markDestructive(remove);
    commands << ShotCommand{ShotCommand::Kind::remove, std::nullopt, remove};
    return commands;
}

// Fills every part of the menu from the snapshot alone, apart from fixed texts and the product
// name. Rows that may be hidden are mostly built anyway with a flag beside them; the update row
// and Recent Shots are left unset instead.
MenuContent deriveMenu(const MenuSnapshot& s) {
    MenuContent menu;
    menu.headerLine = headerLine(s);
    const AppSettings& settings = s.settings;

    // Problem rows, in menu order.
    using P = MenuProblem;
    // Stores a problem in the slot of its own enum value, so the order of the calls below does not
    // matter. Hidden problems are stored too, and their row is usually built all the same, which
    // is why optional texts are read with value_or(): a plain dereference would be undefined when
    // there is no failure.
    auto set = [&](P which, bool shown, std::optional<Row> row) {
        menu.problems[size_t(which)] = MenuContent::Problem{which, shown, std::move(row)};
    };
    // The title needs an end date, so without one the slot is stored hidden and without a row.
    // With a date, s.paused still decides whether the row shows; the date alone is not enough.
    if (settings.pausedUntil)
        set(P::paused, s.paused,
            problemRow(Pause::title(*settings.pausedUntil, s.now, s.zone, s.locale),
                       QStringLiteral("Click to resume now. Your own capture rows still work"),
                       QStringLiteral("pause.circle")));
    else
        set(P::paused, false, std::nullopt);
    set(P::photos, s.photosFlag,
        problemRow(QStringLiteral("Photos Needs Permission: Allow\u2026"), std::nullopt, warning));
    set(P::dropbox, s.dropboxTakingShots,
        problemRow(QStringLiteral("Dropbox Is Taking Your Screenshots First"),
                   QStringLiteral("Click to see how to stop it"), warning));
    // Title and subtitle are given the same lookup, so both judge the same reasons. The row
    // appears for a refused capture shortcut, a refused paste-other shortcut or both, and the
    // subtitle suggests choosing other keys unless allUnanswered() holds.
    const ShortcutRefusal::Why why = refusedWhy(s.refusedKeys, s.refusedWhy);
    set(P::keys, !s.refusedKeys.isEmpty() || s.pasteOtherWhy,
        problemRow(ShortcutRefusal::menuTitle(s.refusedKeys, why, s.pasteOtherWhy),
                   ShortcutRefusal::allUnanswered(s.refusedKeys, why, s.pasteOtherWhy)
                       ? QStringLiteral("Asked again until the desktop answers")
                       : QStringLiteral("Choose other keys in Settings"),
                   warning));
    set(P::save, s.settingsSaveFailed,
        problemRow(QStringLiteral("Settings Are Not Being Saved"),
                   QStringLiteral(
                       "Changes work now and are lost at quit. Check the disk and the folder under About"),
                   warning));
    set(P::storage, s.storageProblem.has_value(),
        problemRow(Branding::productName + QStringLiteral(" Cannot Write Its Files"),
                   MenuRows::escaped(s.storageProblem.value_or(QString())), warning));
    set(P::unseen, s.unseenFailure.has_value(),
        problemRow(s.unseenFailure.value_or(QString()), QStringLiteral("Click to send it again"), warning));
    set(P::capture, s.lastCaptureFailure.has_value(),
        problemRow(QStringLiteral("Capture Failed"),
                   MenuRows::escaped(s.lastCaptureFailure.value_or(QString())), warning));
    set(P::backlog, s.backlogShots != 0,
        problemRow(backlogTitle(s.backlogShots),
                   s.backlogShots == 1 ? QStringLiteral("Kept, sent nowhere. Open the Shot Log to send it")
                                       : QStringLiteral("Kept, sent nowhere. Open the Shot Log to send them"),
                   QStringLiteral("tray.full")));
    // A single shown problem is enough to ask for the rule; with none shown it keeps its initial
    // value.
    for (const MenuContent::Problem& problem : menu.problems)
        menu.problemRule = menu.problemRule || problem.shown;

    // The update row.
    if (s.updateStatus.canUpdate)
        if (const std::optional<UpdateAvailability::MenuRow> offer = s.updateStatus.availability.menuRow()) {
            Row row = plainRow(offer->title, QStringLiteral("arrow.down.circle.fill"));
            row.subtitle = offer->subtitle;
            row.bold = true;
            row.symbolColors = {Ink::white, Ink::accent};
            // Stays unset when this copy cannot update or the availability has no row to offer, so
            // its presence is the sign to show it.
            menu.update = row;
        }

    menu.about = plainRow(QStringLiteral("About ") + Branding::productName, QStringLiteral("info.circle"),
                          Trailing::label(QStringLiteral("v") + s.version));
    menu.settings =
        plainRow(QStringLiteral("Settings\u2026"), QStringLiteral("gearshape"), Trailing::keys(settingsKeys));
    // A row shows only keys that work: those of a refused shortcut stay in the settings, not here.
    const std::array<std::optional<KeyCombo>, 3> keys{settings.captureSelectionKeys,
                                                      settings.captureWindowKeys, settings.captureScreenKeys};
    // Modes, `keys` and menu.captures are matched by position. The modes must therefore come as
    // selection, window, screen, and there must be at least as many of them as capture rows;
    // reordering one list alone would put the wrong keys on a row.
    const QList<Capture::Mode> modes = Capture::Mode::allCases();
    for (size_t i = 0; i < menu.captures.size(); ++i) {
        const Capture::Mode mode = modes[qsizetype(i)];
        menu.captures[i] = plainRow(mode.label(), mode.symbol(),
                                    s.refusedKeys.contains(mode) ? Trailing{} : capsOf(keys[i]));
    }

    // Pause and resume exclude each other: while the computer's shortcuts are routed exactly one
    // of them is shown, and otherwise neither is. Both rows and the choices are filled in
    // regardless.
    menu.pauseShown = settings.routeMacShortcuts && !s.paused;
    menu.pause = plainRow(QStringLiteral("Pause Catching"), QStringLiteral("pause.circle"));
    menu.pause.subtitle = QStringLiteral("The computer saves screenshots where it did before, for a while");
    for (Pause span : Pause::allCases())
        menu.pauseChoices << plainRow(span.label(), span == Pause::untilResumed
                                                        ? QStringLiteral("pause.circle")
                                                        : QStringLiteral("clock"));
    menu.resumeShown = settings.routeMacShortcuts && s.paused;
    menu.resume = plainRow(QStringLiteral("Resume Catching"), QStringLiteral("play.circle"));

    // Recent Shots: the kept entries whose copy the model found there, the five newest in the submenu.
    QList<ShotEntry> kept;
    // Entries without a recentURL() drop out here, before counting, so the number in the subtitle
    // and the submenu speak of the same shots. If none is left, menu.recent stays unset and
    // recentShots gets nothing added.
    for (const ShotEntry& entry : s.keptEntries)
        if (entry.recentURL()) kept << entry;
    if (!kept.isEmpty()) {
        // Nothing here sorts by time: the first entry is taken as the newest, so the snapshot's
        // entries must arrive newest first. The five submenu rows depend on the same order.
        const ShotEntry& newest = kept.first();
        Row recent = plainRow(QStringLiteral("Recent Shots"), QStringLiteral("clock.arrow.circlepath"));
        QString subtitle = QString::number(kept.size()) + QStringLiteral(" kept");
        // Three entries give "3 kept" followed by the age and caption of the newest; with
        // withTimes off the subtitle ends after "3 kept", which keeps it free of clock and locale.
        if (s.withTimes)
            subtitle += QStringLiteral(" \u00B7 newest ") +
                        LocaleDates::relative(newest.routedAt, s.now, s.locale, s.zone) + middleDot +
                        newest.caption();
        // Escaping comes after the joining, so it covers the caption, which is part of the text.
        recent.subtitle = MenuRows::escaped(subtitle);
        menu.recent = recent;
        // Only the rows are limited: with seven kept shots the subtitle still says "7 kept" while
        // five are listed.
        for (qsizetype i = 0; i < kept.size() && i < 5; ++i) {
            const ShotEntry& entry = kept[i];
            // A short time of day without a date, followed by the dot. Without times it is empty,
            // separator included, so the row title begins directly with the caption.
            const QString time = s.withTimes ? LocaleDates::styled(entry.routedAt, LocaleDates::Style::none,
                                                                   LocaleDates::Style::shortStyle, s.locale, s.zone) +
                                                   middleDot
                                             : QString();
            // The caption is stored on its own as well as in the row title, where a time may stand
            // before it. The commands are built here for each shot, with the same set-up and
            // keyring state for all of them.
            menu.recentShots << RecentShot{entry.id, entry.caption(),
                                           plainRow(time + entry.caption(), QStringLiteral("photo")),
                                           shotCommands(entry, s.notSetUp, s.linkKeyringLocked)};
        }
    }

    // The rows from here on take nothing from the snapshot and have no flag.
    menu.log = plainRow(QStringLiteral("Shot Log\u2026"), QStringLiteral("list.bullet.rectangle"));
    menu.tour = plainRow(QStringLiteral("Welcome Tour"), QStringLiteral("hand.wave"));
    menu.report =
        plainRow(QStringLiteral("Report a Problem\u2026"), QStringLiteral("exclamationmark.bubble"));
    menu.website = plainRow(Branding::productName + QStringLiteral(" Website"), QStringLiteral("safari"));
    menu.quit = plainRow(QStringLiteral("Quit ") + Branding::productName, QStringLiteral("power"),
                         Trailing::keys(quitKeys));
    return menu;
}
