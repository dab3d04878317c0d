// The status menu derived from a snapshot of the model: which rows show and what they say.
#include "menu/MenuContent.h"
#include "model/ShotCard.h"
#include "deck/MenuRows.h"
#include "deck/Deck.h"
#include <QFontInfo>
#include <QPainter>

#include "TestEnv.h"

#include "deck/KeySentence.h"
#include "records/Paths.h"

#include <QDir>

#include <functional>

namespace {

using MenuRows::Ink;
using MenuRows::Row;
using MenuRows::Trailing;

// Times are kept in UTC, and the snapshot gets this same zone, so the clock texts expected below
// hold whatever time zone the machine running the tests has. It stands before `noon`, which is
// built from it when the program starts.
const QTimeZone utc = QTimeZone::utc();
// The moment the snapshots call now. Test times are offsets from it: 3 * 3600 seconds later reads
// as 3:00 PM today, 10 minutes earlier as 11:50 AM, and 13 hours earlier as 11:00 PM yesterday.
// Moving it changes those expected texts.
const QDateTime noon(QDate(2024, 5, 1), QTime(12, 0), utc);

// The quiet baseline the tests start from and then alter: clock, zone, locale and version are
// fixed, the other fields keep their defaults. The "none" case relies on those defaults raising no
// problem row, and FixedRows on their holding no kept shots.
MenuSnapshot snapshot() {
    MenuSnapshot s;
    s.now = noon;
    s.zone = utc;
    // A fixed locale, because the expected times are written the American way: a 12-hour clock
    // with a narrow no-break space (U+202F) before AM or PM. With the machine's own locale these
    // comparisons would depend on where they run.
    s.locale = QLocale(QLocale::English, QLocale::UnitedStates);
    // Given without the "v": deriveMenu adds it for the About row, which is expected to show
    // "v1.4".
    s.version = "1.4";
    return s;
}

// Keeps the order of `menu.problems`, so comparing the result with a case's list checks the order
// of the rows as well as which ones show. A row that was built but is hidden is left out.
QList<MenuProblem> shownProblems(const MenuContent& menu) {
    QList<MenuProblem> out;
    for (const MenuContent::Problem& p : menu.problems)
        if (p.shown) out << p.which;
    return out;
}

// One row of the problem table. `change` is applied to a fresh baseline snapshot, and `shown`
// lists the problems that must then be visible. The title, subtitle and symbol describe only the
// first of them; for later ones the test checks presence and order. When `shown` is empty the
// three texts are never read.
struct ProblemCase {
    const char* name;
    std::function<void(MenuSnapshot&)> change;
    // Must be written in menu order, since it is compared as a list: a case with the right
    // problems in another order fails.
    QList<MenuProblem> shown;
    QString title;    // the title of the first shown row
    QString subtitle; // its subtitle ("" for none)
    QString symbol;
};

class ProblemRows : public ::testing::TestWithParam<ProblemCase> {};

// Derives the menu from one changed snapshot and checks three things: which problems are visible,
// that the rule belonging to them is there exactly when at least one is, and how the first visible
// row looks.
TEST_P(ProblemRows, ShowByTheirOwnConditionInMenuOrder) {
    const ProblemCase& c = GetParam();
    MenuSnapshot s = snapshot();
    c.change(s);
    const MenuContent menu = deriveMenu(s);
    EXPECT_EQ(shownProblems(menu), c.shown);
    EXPECT_EQ(menu.problemRule, !c.shown.isEmpty());
    // Goes over hidden entries too: position i must hold the problem whose enum value is i.
    // Whoever adds a MenuProblem in the middle of the enum has to build its entry at the same
    // place in the list.
    for (qsizetype i = 0; i < qsizetype(menu.problems.size()); ++i)
        EXPECT_EQ(menu.problems[size_t(i)].which, MenuProblem(i)) << "the rows stand in menu order";
    // With nothing shown there is no first row to look at, and calling `first()` on an empty list
    // is not allowed.
    if (c.shown.isEmpty()) return;
    const MenuContent::Problem& first = menu.problem(c.shown.first());
    // An ASSERT and not an EXPECT, because the lines below dereference the optional row and must
    // not run when it is empty.
    ASSERT_TRUE(first.row.has_value());
    EXPECT_EQ(first.row->title, c.title);
    // A row without a subtitle and a row with an empty one compare alike here, which lets a case
    // write "" for "no subtitle".
    EXPECT_EQ(first.row->subtitle.value_or(""), c.subtitle);
    EXPECT_EQ(first.row->symbol, c.symbol);
    EXPECT_EQ(first.row->tint, Ink::warn);
    EXPECT_EQ(first.row->trailing, Trailing::nothing());
}

using P = MenuProblem;
// The symbol of the problem rows that have none of their own. In this table the paused row has
// "pause.circle" and the backlog row "tray.full" instead.
const QString warning = "exclamationmark.triangle.fill";

// Mostly one condition per case, so that a failure names the rule that broke. The two backlog
// cases differ only in the count, because the number changes both lines: 1 gives "1 Shot" and
// "send it", 2 gives "2 Shots" and "send them".
INSTANTIATE_TEST_SUITE_P(
    Table, ProblemRows,
    ::testing::Values(
        ProblemCase{"none", [](MenuSnapshot&) {}, {}, "", "", ""},
        ProblemCase{"pausedToday",
                    [](MenuSnapshot& s) {
                        // A pause is two fields of the snapshot, and a case has to set both: the
                        // end time supplies the title, the flag says that the pause is in force.
                        // Noon plus 3 * 3600 seconds is 15:00 on the same day, hence "3:00 PM"
                        // with no date.
                        s.settings.pausedUntil = noon.addSecs(3 * 3600);
                        s.paused = true;
                    },
                    {P::paused},
                    "Paused Until 3:00\u202FPM",
                    "Click to resume now. Your own capture rows still work",
                    "pause.circle"},
        ProblemCase{"pausedUntilResumed",
                    [](MenuSnapshot& s) {
                        // A pause with no end. The title then uses words in place of a clock time,
                        // while subtitle and symbol stay those of a timed pause.
                        s.settings.pausedUntil = Pause::forever();
                        s.paused = true;
                    },
                    {P::paused},
                    "Paused Until You Resume It",
                    "Click to resume now. Your own capture rows still work",
                    "pause.circle"},
        ProblemCase{"photos",
                    [](MenuSnapshot& s) { s.photosFlag = true; },
                    {P::photos},
                    "Photos Needs Permission: Allow\u2026",
                    "",
                    warning},
        ProblemCase{"dropbox",
                    [](MenuSnapshot& s) { s.dropboxTakingShots = true; },
                    {P::dropbox},
                    "Dropbox Is Taking Your Screenshots First",
                    "Click to see how to stop it",
                    warning},
        ProblemCase{"windowKeysRefused",
                    [](MenuSnapshot& s) { s.refusedKeys = {Capture::Mode::window}; },
                    {P::keys},
                    "Another App Holds a Shortcut: Capture Window",
                    "Choose other keys in Settings",
                    warning},
        ProblemCase{"selectionAndScreenRefused",
                    [](MenuSnapshot& s) {
                        // Several refused keys share one row, their names joined by commas in the
                        // order given here. `refusedWhy` is left empty, and the row still says
                        // that another app holds them: that is the wording when no reason is
                        // recorded.
                        s.refusedKeys = {Capture::Mode::selection, Capture::Mode::screen};
                    },
                    {P::keys},
                    "Another App Holds a Shortcut: Capture Selection, Capture Screen",
                    "Choose other keys in Settings",
                    warning},
        ProblemCase{"pasteOtherRefused",
                    [](MenuSnapshot& s) { s.pasteOtherWhy = HotKeyBackend::heldElsewhere; },
                    {P::keys},
                    "Another App Holds a Shortcut: Paste the Other Form",
                    "Choose other keys in Settings",
                    warning},
        ProblemCase{"unansweredKeys",
                    [](MenuSnapshot& s) {
                        // All three shortcuts wait for an answer, so the row says so and the
                        // subtitle promises another try instead of sending the user to Settings.
                        // One shortcut with a different reason is enough to lose this wording, as
                        // the next case shows.
                        s.refusedKeys = {Capture::Mode::selection, Capture::Mode::window};
                        // Runs parallel to `refusedKeys`: the reason at position i belongs to the
                        // key at position i.
                        s.refusedWhy = {HotKeyBackend::noAnswer, HotKeyBackend::noAnswer};
                        // The paste shortcut is no capture mode and so has a field of its own. Its
                        // name comes after the capture names in the same row.
                        s.pasteOtherWhy = HotKeyBackend::noAnswer;
                    },
                    {P::keys},
                    "The Desktop Has Not Answered Yet: Capture Selection, Capture Window, Paste the Other Form",
                    "Asked again until the desktop answers",
                    warning},
        ProblemCase{"unansweredAndRefusedKeys",
                    [](MenuSnapshot& s) {
                        // Mixed reasons: the desktop holds one key and has not answered for the
                        // other. Neither specific title would be true of both, so the row falls
                        // back to "Shortcuts Not Working" and gives the advice that helps with the
                        // held key.
                        s.refusedKeys = {Capture::Mode::screen};
                        s.refusedWhy = {HotKeyBackend::heldByDesktop};
                        s.pasteOtherWhy = HotKeyBackend::noAnswer;
                    },
                    {P::keys},
                    "Shortcuts Not Working: Capture Screen, Paste the Other Form",
                    "Choose other keys in Settings",
                    warning},
        ProblemCase{"save",
                    [](MenuSnapshot& s) { s.settingsSaveFailed = true; },
                    {P::save},
                    "Settings Are Not Being Saved",
                    "Changes work now and are lost at quit. Check the disk and the folder under About",
                    warning},
        ProblemCase{"unseen",
                    [](MenuSnapshot& s) { s.unseenFailure = "A shot did not reach Photos"; },
                    {P::unseen},
                    "A shot did not reach Photos",
                    "Click to send it again",
                    warning},
        ProblemCase{"capture",
                    [](MenuSnapshot& s) { s.lastCaptureFailure = "Capture Window: no display"; },
                    {P::capture},
                    "Capture Failed",
                    "Capture Window: no display",
                    warning},
        ProblemCase{"oneShotCaughtWhileOff",
                    [](MenuSnapshot& s) { s.backlogShots = 1; },
                    {P::backlog},
                    "1 Shot Caught While Vantrel Was Off",
                    "Kept, sent nowhere. Open the Shot Log to send it",
                    "tray.full"},
        ProblemCase{"twoShotsCaughtWhileOff",
                    [](MenuSnapshot& s) { s.backlogShots = 2; },
                    {P::backlog},
                    "2 Shots Caught While Vantrel Was Off",
                    "Kept, sent nowhere. Open the Shot Log to send them",
                    "tray.full"},
        ProblemCase{"twoAtOnceInTableOrder",
                    [](MenuSnapshot& s) {
                        // Two unrelated conditions at once. Dropbox precedes the backlog in menu
                        // order, so the texts of this case are those of the Dropbox row, and the 3
                        // caught shots show only as the second entry of the list.
                        s.backlogShots = 3;
                        s.dropboxTakingShots = true;
                    },
                    {P::dropbox, P::backlog},
                    "Dropbox Is Taking Your Screenshots First",
                    "Click to see how to stop it",
                    warning},
        ProblemCase{"allNine",
                    [](MenuSnapshot& s) {
                        // Sets off all the problems together, so the expected list spells out the
                        // whole menu order. For the eight after the paused row only visibility and
                        // place are compared, not their texts.
                        s.settings.pausedUntil = Pause::forever();
                        s.paused = true;
                        s.photosFlag = true;
                        s.dropboxTakingShots = true;
                        s.refusedKeys = {Capture::Mode::screen};
                        s.settingsSaveFailed = true;
                        s.storageProblem = "The event log cannot be written";
                        s.unseenFailure = "A shot did not reach Link";
                        s.lastCaptureFailure = "Capture Screen: the screenshot tool did not finish";
                        s.backlogShots = 4;
                    },
                    {P::paused, P::photos, P::dropbox, P::keys, P::save, P::storage, P::unseen, P::capture,
                     P::backlog},
                    "Paused Until You Resume It",
                    "Click to resume now. Your own capture rows still work",
                    "pause.circle"}),
    [](const ::testing::TestParamInfo<ProblemCase>& info) { return std::string(info.param.name); });

// `row` and `shown` are separate answers. A pause whose end has passed still yields a row, merely
// hidden; with no end time at all there is no row, which tells whoever draws the menu to leave the
// old look alone. Folding the two into one optional would lose that difference.
TEST(ProblemRowsPaused, APauseThatEndedIsBuiltButHiddenAndNoPauseKeepsTheOldLook) {
    MenuSnapshot s = snapshot();
    // One minute before the snapshot's now, so the pause is over although the setting still holds
    // its end time.
    s.settings.pausedUntil = noon.addSecs(-60);
    s.paused = false;
    const MenuContent ended = deriveMenu(s);
    EXPECT_FALSE(ended.problem(P::paused).shown);
    EXPECT_TRUE(ended.problem(P::paused).row.has_value());
    s.settings.pausedUntil.reset();
    const MenuContent none = deriveMenu(s);
    EXPECT_FALSE(none.problem(P::paused).shown);
    EXPECT_FALSE(none.problem(P::paused).row.has_value()) << "no new look without a pause";
}

// A capture error is outside text, yet it lands in a subtitle that can be parsed for key caps
// written as [[...]] and for links. deriveMenu breaks up such sequences with invisible word
// joiners (U+2060), so they no longer match but look the same.
TEST(ProblemRowsCapture, AFailureTextFromOutsideNeverBecomesCapsOrALink) {
    MenuSnapshot s = snapshot();
    s.lastCaptureFailure = "Capture Screen: [[⌘V]] or [click here](https://example.com/x) ]]";
    const Row row = *deriveMenu(s).problem(P::capture).row;
    ASSERT_TRUE(row.subtitle.has_value());
    EXPECT_FALSE(row.subtitle->contains("[[")) << row.subtitle->toStdString();
    EXPECT_FALSE(row.subtitle->contains("]]"));
    EXPECT_FALSE(row.subtitle->contains("]("));
    // A copy, because `remove` changes the string it is called on, and the untouched subtitle with
    // its joiners is still parsed below.
    QString shown = *row.subtitle;
    EXPECT_EQ(shown.remove(QChar(0x2060)), *s.lastCaptureFailure) << "the same characters, read as words";
    // What a screen reader gets is the original text without the joiners, after the title and a
    // full stop.
    EXPECT_EQ(MenuRows::accessibleTitle(row), "Capture Failed. " + *s.lastCaptureFailure);
    // The actual guarantee: the parser finds plain words and nothing else. The three `contains`
    // checks above only look for the sequences it might react to.
    for (const KeySentence::Piece& piece : KeySentence::parse(*row.subtitle))
        EXPECT_EQ(piece.kind, KeySentence::Piece::Kind::word) << piece.text.toStdString();
}

// One combination of what is known about a newer version and whether this copy can install it,
// with the verdict on whether the row appears.
struct UpdateCase {
    const char* name;
    UpdateAvailability availability;
    bool canUpdate;
    bool shown;
};

class UpdateRow : public ::testing::TestWithParam<UpdateCase> {};

// The row needs both conditions: a version on offer and a copy that can update itself. The second
// case fails on the latter alone, the last two on the former although `canUpdate` is true.
TEST_P(UpdateRow, ShowsOnlyAnInstallableUpdate) {
    const UpdateCase& c = GetParam();
    MenuSnapshot s = snapshot();
    s.updateStatus.availability = c.availability;
    s.updateStatus.canUpdate = c.canUpdate;
    const MenuContent menu = deriveMenu(s);
    // The row is an optional that is absent when there is nothing to install. The ASSERT stops a
    // wrong answer before the pointers below are followed.
    ASSERT_EQ(menu.update.has_value(), c.shown);
    if (!c.shown) return;
    // Holds for any case that shows the row only because the table offers "2.0" throughout; a case
    // with another version would need its own title field.
    EXPECT_EQ(menu.update->title, "v2.0 Available");
    EXPECT_EQ(menu.update->subtitle, "Click to learn more\u2026");
    EXPECT_EQ(menu.update->symbol, "arrow.down.circle.fill");
    EXPECT_TRUE(menu.update->bold);
    // Two inks for a symbol of two layers, so their order matters. No single tint may be set
    // beside them, unlike the problem rows, which carry the warning tint.
    EXPECT_EQ(menu.update->symbolColors, (QList<Ink>{Ink::white, Ink::accent}));
    EXPECT_FALSE(menu.update->tint.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Table, UpdateRow,
    ::testing::Values(UpdateCase{"availableAndInstallable", UpdateAvailability::available("2.0"), true, true},
                      UpdateCase{"availableToACopyThatCannotUpdate", UpdateAvailability::available("2.0"),
                                 false, false},
                      UpdateCase{"upToDate", UpdateAvailability::upToDate(), true, false},
                      UpdateCase{"unknown", UpdateAvailability::unknown(), true, false}),
    [](const ::testing::TestParamInfo<UpdateCase>& info) { return std::string(info.param.name); });

// Keys, expected caps and rows all go in the order selection, window, screen. `refused` and `why`
// are parallel lists, as in the snapshot; most cases leave them out, meaning that the keys set do
// work.
struct CaptureCase {
    const char* name;
    std::optional<KeyCombo> selection, window, screen;
    QList<QStringList> caps; // per row; empty: no caps
    QList<Capture::Mode> refused = {};
    QList<HotKeyBackend::Status> why = {};
};

class CaptureRows : public ::testing::TestWithParam<CaptureCase> {};

// The caps come from the settings, but only for keys that are set and not refused. Title and
// symbol must be the same in all cases, so a refused key costs the row its caps and nothing else.
TEST_P(CaptureRows, CarryTheSettingsKeysAsCaps) {
    const CaptureCase& c = GetParam();
    MenuSnapshot s = snapshot();
    s.settings.captureSelectionKeys = c.selection;
    s.settings.captureWindowKeys = c.window;
    s.settings.captureScreenKeys = c.screen;
    // Handed over together, so that the reason at each position matches its mode. The tables check
    // that reasons as different as a key held elsewhere, one that types text and one still
    // unanswered lead to the same result: no caps.
    s.refusedKeys = c.refused;
    s.refusedWhy = c.why;
    const MenuContent menu = deriveMenu(s);
    const QStringList titles{"Capture Selection", "Capture Window", "Capture Screen"};
    const QStringList symbols{"rectangle.dashed", "macwindow", "rectangle.inset.filled"};
    for (int i = 0; i < 3; ++i) {
        const Row& row = menu.captures[size_t(i)];
        EXPECT_EQ(row.title, titles[i]);
        EXPECT_EQ(row.symbol, symbols[i]);
        // An empty list stands for a row with no trailing part at all, which is compared with
        // `nothing()` and not with an empty set of keys.
        if (c.caps[i].isEmpty())
            EXPECT_EQ(row.trailing, Trailing::nothing()) << i;
        else
            EXPECT_EQ(row.trailing, Trailing::keys(c.caps[i])) << i;
    }
}

// The first argument of KeyCombo is a key code and not a character: 23 is drawn as "5", 21 as "4",
// 9 as "V" and 105 as "PrintScreen". The order in which modifiers are combined is lost in the bit
// mask, so the caps have an order of their own: Control, Option, Shift, Command, then the key.
INSTANTIATE_TEST_SUITE_P(
    Table, CaptureRows,
    ::testing::Values(CaptureCase{"noneSet", std::nullopt, std::nullopt, std::nullopt, {{}, {}, {}}},
                      CaptureCase{"shiftSuperFive",
                                  std::nullopt,
                                  std::nullopt,
                                  KeyCombo(23, KeyCombo::shift | KeyCombo::command),
                                  {{}, {}, {"\u21E7", "\u2318", "5"}}},
                      CaptureCase{"allFourModifiersInOrder",
                                  KeyCombo(9, KeyCombo::command | KeyCombo::option | KeyCombo::control |
                                                  KeyCombo::shift),
                                  KeyCombo(21, KeyCombo::control),
                                  std::nullopt,
                                  {{"\u2303", "\u2325", "\u21E7", "\u2318", "V"}, {"\u2303", "4"}, {}}},
                      // The menu spells the key as the pages do.
                      CaptureCase{"printScreen",
                                  std::nullopt,
                                  KeyCombo(105, KeyCombo::option),
                                  KeyCombo(105, 0),
                                  {{}, {"\u2325", "PrintScreen"}, {"PrintScreen"}}},
                      // Keys that do not work show no caps, whatever kept them from working: Shift+S
                      // types text and is never registered, another program holds Ctrl+Alt+5; the
                      // settings keep both.
                      CaptureCase{"onlyKeysThatWork",
                                  KeyCombo(21, KeyCombo::control),
                                  KeyCombo(23, KeyCombo::control | KeyCombo::option),
                                  KeyCombo(1, KeyCombo::shift),
                                  {{"\u2303", "4"}, {}, {}},
                                  {Capture::Mode::window, Capture::Mode::screen},
                                  {HotKeyBackend::heldElsewhere, HotKeyBackend::typesText}},
                      CaptureCase{"notAnsweredYet",
                                  KeyCombo(21, KeyCombo::control),
                                  std::nullopt,
                                  std::nullopt,
                                  {{}, {}, {}},
                                  {Capture::Mode::selection},
                                  {HotKeyBackend::noAnswer}}),
    [](const ::testing::TestParamInfo<CaptureCase>& info) { return std::string(info.param.name); });

// Rows that do not hang on the state of the application, read from the baseline snapshot. Their
// shortcuts are the menu's own and do not come from the settings, so no key has to be set first.
TEST(FixedRows, SayWhatTheyDoWithTheMenusOwnKeys) {
    const MenuContent menu = deriveMenu(snapshot());
    EXPECT_EQ(menu.about.title, "About Vantrel");
    EXPECT_EQ(menu.about.trailing, Trailing::label("v1.4"));
    // QFontInfo reports the font that was really found, while the QFont only holds the request.
    // The check therefore also fails on a machine where no fixed-pitch font can be matched.
    EXPECT_TRUE(QFontInfo(MenuRows::trailingFont(menu.about.trailing)).fixedPitch());
    EXPECT_EQ(menu.settings.title, "Settings\u2026");
    EXPECT_EQ(menu.settings.trailing, Trailing::keys({"\u2303", ","}));
    // Caps are spoken as words: the control sign becomes "Control" and the comma "Comma", since a
    // screen reader might skip or misname the bare signs.
    EXPECT_EQ(MenuRows::accessibleValue(menu.settings), "Control Comma");
    EXPECT_EQ(menu.log.title, "Shot Log\u2026");
    EXPECT_EQ(menu.tour.title, "Welcome Tour");
    EXPECT_EQ(menu.report.title, "Report a Problem\u2026");
    EXPECT_EQ(menu.website.title, "Vantrel Website");
    EXPECT_EQ(menu.quit.title, "Quit Vantrel");
    EXPECT_EQ(menu.quit.trailing, Trailing::keys({"\u2303", "Q"}));
    EXPECT_EQ(MenuRows::accessibleValue(menu.quit), "Control Q");
    // The baseline has no kept shots, and then the row is absent, not empty.
    EXPECT_FALSE(menu.recent.has_value());
}

// Two inputs, routing and pause, followed by three visibilities: the Pause row, the Resume row,
// and the paused problem row at the same time.
struct PauseCase {
    const char* name;
    bool route;
    bool paused;
    bool pauseShown, resumeShown, pausedRowShown;
};

class PauseRows : public ::testing::TestWithParam<PauseCase> {};

// Pause shows when routing is on and nothing is paused, Resume when routing is on during a pause.
// The problem row follows the pause alone, so with routing off while paused it is the only one of
// the three to show.
TEST_P(PauseRows, FollowRoutingAndThePause) {
    const PauseCase& c = GetParam();
    MenuSnapshot s = snapshot();
    s.settings.routeMacShortcuts = c.route;
    // 900 seconds put the end at 12:15, still ahead of the snapshot's now. Without a pause the end
    // time stays unset.
    if (c.paused) s.settings.pausedUntil = noon.addSecs(900);
    s.paused = c.paused;
    const MenuContent menu = deriveMenu(s);
    EXPECT_EQ(menu.pauseShown, c.pauseShown);
    EXPECT_EQ(menu.resumeShown, c.resumeShown);
    EXPECT_EQ(menu.problem(P::paused).shown, c.pausedRowShown);
    // Checked in all four cases, including those where the row is hidden: the rows are built
    // regardless, and the two flags above decide whether they are seen.
    EXPECT_EQ(menu.pause.title, "Pause Catching");
    EXPECT_EQ(menu.pause.subtitle, "The computer saves screenshots where it did before, for a while");
    EXPECT_EQ(menu.resume.title, "Resume Catching");
    EXPECT_EQ(menu.resume.symbol, "play.circle");
    QStringList titles, symbols;
    // Collected into lists so that one comparison fixes wording, order and number of the choices.
    // The three timed ones share the clock; the open-ended one has the symbol of the paused row.
    for (const Row& row : menu.pauseChoices) {
        titles << row.title;
        symbols << row.symbol;
    }
    EXPECT_EQ(titles,
              (QStringList{"For 15 Minutes", "For 1 Hour", "For the Rest of Today", "Until I Resume It"}));
    EXPECT_EQ(symbols, (QStringList{"clock", "clock", "clock", "pause.circle"}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, PauseRows,
    ::testing::Values(PauseCase{"catching", true, false, true, false, false},
                      PauseCase{"paused", true, true, false, true, true},
                      PauseCase{"routingOff", false, false, false, false, false},
                      PauseCase{"routingOffWhilePaused", false, true, false, false, true}),
    [](const ::testing::TestParamInfo<PauseCase>& info) { return std::string(info.param.name); });

// Describes the state by pause, routing and the destinations switched on. The order within `on`
// has no effect, because the test only asks whether a kind is contained in it.
struct HeaderCase {
    const char* name;
    bool paused;
    bool route;
    QList<DestinationKind> on;
    QString line;
    // The destinations on by default that have no folder or bucket: the card keeps them off.
    QList<DestinationKind> notSetUp = {};
};

class HeaderLine : public ::testing::TestWithParam<HeaderCase> {};

// Builds settings in which the destinations are ready to use except those in `notSetUp`, then
// compares the header with the line expected. The same settings go to ShotCard, so the header
// cannot promise more places than a card would tick.
TEST_P(HeaderLine, SaysHowShotsAreHandledNow) {
    const HeaderCase& c = GetParam();
    MenuSnapshot s = snapshot();
    s.paused = c.paused;
    s.settings.routeMacShortcuts = c.route;
    // Sets the switch for all kinds, on or off, so that the defaults of the settings cannot slip
    // an extra destination into the line.
    for (DestinationKind kind : allCases<DestinationKind>()) {
        s.settings.destinations[kind].onByDefault = c.on.contains(kind);
        if (!c.notSetUp.contains(kind)) s.settings.destinations[kind].folderPath = "/srv/shots";
    }
    // Link is not ready with a folder path: it gets its endpoint, bucket, key ID and public
    // address here. A case that lists it in `notSetUp` leaves all four as they were.
    if (!c.notSetUp.contains(DestinationKind::link)) {
        s.settings.link.endpoint = "https://s3.example.com";
        s.settings.link.bucket = "shots";
        s.settings.link.accessKeyID = "AKID";
        s.settings.link.publicBaseURL = "https://shots.example.com";
    }
    EXPECT_EQ(headerLine(s), c.line);
    // The text is reached in two ways, by the function and by the derived menu, and they must not
    // drift apart.
    EXPECT_EQ(deriveMenu(s).headerLine, c.line);
    // The header counts what a card would tick.
    if (c.route && !c.paused) {
        // The subtraction is right only while everything in `notSetUp` is also in `on`; a new case
        // must keep to that. Example: five switched on, less Dropbox without a folder, leaves 4,
        // which is also the number in that case's "4 places". A paused or unrouted header names no
        // destinations, so nothing is compared there.
        EXPECT_EQ(ShotCard::startsWith(s.settings).size(), c.on.size() - c.notSetUp.size());
    }
}

using D = DestinationKind;
// The pause outranks routing: the first case has routing off as well and still reads "Paused". Up
// to three destinations are named, in display order, so folder, clipboard, photos becomes
// "Clipboard, Photos, Folder"; from four on only the number is given. What is not set up is
// dropped before counting.
INSTANTIATE_TEST_SUITE_P(
    Table, HeaderLine,
    ::testing::Values(
        HeaderCase{"paused",
                   true,
                   false,
                   {D::clipboard},
                   "Paused: the computer saves screenshots where it did before"},
        HeaderCase{"routingOff", false, false, {D::clipboard}, "Not catching the computer's own shortcuts"},
        HeaderCase{"nothingOn", false, true, {}, "Every shot: nothing on by default"},
        HeaderCase{"clipboardOnly", false, true, {D::clipboard}, "Every shot: Clipboard"},
        HeaderCase{"threeInDisplayOrder",
                   false,
                   true,
                   {D::folder, D::clipboard, D::photos},
                   "Every shot: Clipboard, Photos, Folder"},
        HeaderCase{"fourOrMore",
                   false,
                   true,
                   {D::clipboard, D::photos, D::folder, D::link},
                   "Every shot: 4 places"},
        HeaderCase{"dropboxWithoutAFolderIsNotCounted",
                   false,
                   true,
                   {D::clipboard, D::photos, D::folder, D::dropbox, D::link},
                   "Every shot: 4 places",
                   {D::dropbox}},
        HeaderCase{"onlyWhatIsSetUp",
                   false,
                   true,
                   {D::clipboard, D::dropbox, D::icloud, D::link},
                   "Every shot: Clipboard, iCloud Drive",
                   {D::dropbox, D::link}},
        HeaderCase{"nothingSetUp",
                   false,
                   true,
                   {D::folder, D::dropbox},
                   "Every shot: nothing on by default",
                   {D::folder, D::dropbox}}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

// Kept shots: entries with their kept copies in "Recent".
class RecentRows : public TempFolders {
protected:
    QString recent() const { return Paths::support() + "/Recent"; }
    // Makes an entry only, with no file behind it. That lets a test give it a name that must be
    // refused, or none at all; use `kept` for an entry that should count.
    ShotEntry entry(const QString& id, int minutesAgo, std::optional<QString> name,
                    QList<Delivery> deliveries = {}) {
        ShotEntry e;
        e.id = id;
        // Minutes back from the fixed noon: 0 is now, 13 * 60 falls on the day before.
        e.capturedAt = noon.addSecs(-60 * minutesAgo);
        e.routedAt = e.capturedAt;
        // Arbitrary but constant figures. The tests take the expected caption from `caption()`
        // itself, so these numbers are not repeated in any expected text.
        e.pixelWidth = 800;
        e.pixelHeight = 600;
        e.bytes = 2048;
        e.recentName = name;
        e.deliveries = deliveries;
        return e;
    }
    // An entry whose copy is in "Recent", as the model found it there.
    ShotEntry kept(const QString& id, int minutesAgo, QList<Delivery> deliveries = {}) {
        QDir().mkpath(recent());
        // The content is just the text "png" and no image. These tests look at names, times and
        // captions.
        TestFiles::write(recent() + "/" + id + ".png", "png");
        return entry(id, minutesAgo, id + ".png", deliveries);
    }
};

// The files outside "Recent" are really written, so "../outside.png" and "../elsewhere/x.png" lead
// to something that exists. The entries must be turned down for their names, not because a file is
// missing.
TEST_F(RecentRows, OnlyPlainNamesCount) {
    QDir().mkpath(support() + "/elsewhere");
    TestFiles::write(support() + "/outside.png", "png");
    TestFiles::write(recent() + "/../elsewhere/x.png", "png");
    MenuSnapshot s = snapshot();
    // A name that is no plain file name is refused whatever the snapshot says of it.
    s.keptEntries = {entry("up", 2, "../outside.png"),
                     entry("sub", 3, "../elsewhere/x.png"),
                     entry("dot", 4, ".."),
                     entry("none", 6, std::nullopt),
                     kept("good", 7)};
    const MenuContent menu = deriveMenu(s);
    // Of five entries one remains. The size is asserted first because the next line reads element
    // 0.
    ASSERT_EQ(menu.recentShots.size(), 1);
    EXPECT_EQ(menu.recentShots[0].entryID, "good");
    ASSERT_TRUE(menu.recent.has_value());
    // The refused entries are missing from the count as well: it says 1 and not 5. The text goes
    // on with the time and the caption, so only its start is compared.
    EXPECT_TRUE(menu.recent->subtitle->startsWith("1 kept \u00B7 newest "))
        << menu.recent->subtitle->toStdString();
}

TEST_F(RecentRows, NoKeptShotHidesTheRow) {
    MenuSnapshot s = snapshot();
    s.keptEntries = {};
    const MenuContent menu = deriveMenu(s);
    EXPECT_FALSE(menu.recent.has_value());
    EXPECT_TRUE(menu.recentShots.isEmpty());
}

// The submenu is cut at five rows while the subtitle counts all the kept shots, so 7 entries give
// "7 kept" and five rows.
TEST_F(RecentRows, SevenKeptShowFiveNewestAndCountAll) {
    MenuSnapshot s = snapshot();
    // Adds the newest first, at 0, 10, 20 up to 60 minutes before noon. The checks below rely on
    // this order: entry 0 is the newest, and row i belongs to entry i.
    for (int i = 0; i < 7; ++i)
        s.keptEntries << kept(QString("shot%1").arg(i), 10 * i);
    const MenuContent menu = deriveMenu(s);
    ASSERT_TRUE(menu.recent.has_value());
    EXPECT_EQ(menu.recent->title, "Recent Shots");
    EXPECT_EQ(menu.recent->symbol, "clock.arrow.circlepath");
    QString subtitle = *menu.recent->subtitle;
    // The subtitle can contain invisible word joiners, which would make the comparison fail
    // although the visible text is right.
    subtitle.remove(QChar(0x2060));
    EXPECT_EQ(subtitle, "7 kept \u00B7 newest today, 12:00\u202FPM \u00B7 " + s.keptEntries[0].caption());
    ASSERT_EQ(menu.recentShots.size(), 5);
    for (int i = 0; i < 5; ++i) {
        const RecentShot& shot = menu.recentShots[i];
        EXPECT_EQ(shot.entryID, QString("shot%1").arg(i));
        // A shot carries its caption twice: bare in `caption`, and in the row's title behind the
        // time and a middle dot.
        EXPECT_EQ(shot.caption, s.keptEntries[i].caption()) << "the plain title is the caption alone";
        EXPECT_TRUE(shot.row.title.endsWith(" \u00B7 " + shot.caption));
        EXPECT_EQ(shot.row.symbol, "photo");
    }
    // Shot 1 was taken 10 minutes before noon. `section` takes what stands before the first
    // separator, so further dots in the caption do no harm.
    EXPECT_EQ(menu.recentShots[1].row.title.section(" \u00B7 ", 0, 0), "11:50\u202FAM");
}

TEST_F(RecentRows, TheNewestOfYesterdayIsSaidSo) {
    MenuSnapshot s = snapshot();
    // 13 hours before noon is 23:00 on 30 April. That is less than 24 hours ago and still
    // "yesterday": the calendar day in the snapshot's zone decides, not the time elapsed.
    s.keptEntries = {kept("old", 13 * 60)};
    QString subtitle = *deriveMenu(s).recent->subtitle;
    subtitle.remove(QChar(0x2060));
    EXPECT_TRUE(subtitle.startsWith("1 kept \u00B7 newest yesterday, 11:00\u202FPM"))
        << subtitle.toStdString();
}

// One shot's delivery history and what its submenu should make of it. `deliveries` runs from
// oldest to newest, and a destination may occur more than once, as after a retry.
struct ShotCase {
    const char* name;
    QList<Delivery> deliveries;
    QString retry;                  // "" for no retry row
    QList<DestinationKind> checked; // the destinations with a check mark
    QSet<DestinationKind> notSetUp = {}; // the destinations not set up now
    bool keyringLocked = false;         // Link among them because its keyring is locked
};

class ShotSubmenu : public ::testing::TestWithParam<ShotCase> {};

// The submenu has an optional retry row, one resend row for each of the six destinations, then
// Open, Show in Files and Delete Kept Copy. The test walks it with one running index, so a row too
// many or too few shows up at its place.
TEST_P(ShotSubmenu, RetriesWhatFailedAndResendsAnywhere) {
    const ShotCase& c = GetParam();
    ShotEntry entry;
    entry.id = "s1";
    entry.deliveries = c.deliveries;
    const QList<ShotCommand> commands = shotCommands(entry, c.notSetUp, c.keyringLocked);
    qsizetype i = 0;
    if (!c.retry.isEmpty()) {
        ASSERT_EQ(commands[0].kind, ShotCommand::Kind::retry);
        EXPECT_EQ(commands[0].row.title, c.retry);
        EXPECT_TRUE(commands[0].row.bold);
        EXPECT_EQ(commands[0].row.symbol, "arrow.clockwise.circle");
        // A retry may cover several destinations, so the command names none; a resend row always
        // carries its own.
        EXPECT_FALSE(commands[0].destination.has_value());
        i = 1;
    }
    // Six destinations plus the three closing rows, after the retry row if there is one. Asserted,
    // because everything below indexes the list. A new destination raises the 9.
    ASSERT_EQ(commands.size(), i + 9);
    // Looked up by the enum value of the destination, so the order here has to match
    // DestinationKind, and a new kind needs its symbol at the same position.
    const QStringList symbols{
        "doc.on.clipboard", "photo.on.rectangle.angled", "folder", "shippingbox", "icloud", "link"};
    for (DestinationKind kind : allCases<DestinationKind>()) {
        const ShotCommand& command = commands[i];
        EXPECT_EQ(command.kind, ShotCommand::Kind::resend);
        EXPECT_EQ(command.destination, kind);
        // The mark of a place reached stands in the right-hand column, where the marks line up.
        EXPECT_EQ(command.row.title, label(kind));
        // A destination that is not set up says so instead, as the Shot Log's Send To… does.
        const QString why = kind == D::link && c.keyringLocked ? "Keyring locked" : "Not set up";
        // The note takes the place of the check mark. The locked keyring is a reason for Link
        // alone: in the case that sets it, Folder is not set up either and still reads "Not set
        // up".
        if (c.notSetUp.contains(kind)) {
            EXPECT_EQ(command.row.trailing, MenuRows::Trailing::note(why));
            EXPECT_EQ(command.row.spokenTrailing, why);
            // Words, set as the menu's words are; figures (the About row's version) in monospace.
            EXPECT_FALSE(QFontInfo(MenuRows::trailingFont(command.row.trailing)).fixedPitch());
        } else {
            EXPECT_EQ(command.row.trailing, c.checked.contains(kind) ? MenuRows::Trailing::mark("\u2713")
                                                                     : MenuRows::Trailing::nothing());
            // The check mark would mean little when read aloud, so it is spoken as "Sent". A
            // destination not reached has no spoken text at all.
            EXPECT_EQ(command.row.spokenTrailing, c.checked.contains(kind) ? std::optional<QString>("Sent")
                                                                           : std::nullopt);
        }
        EXPECT_EQ(command.row.symbol, symbols[qsizetype(kind)]);
        EXPECT_FALSE(command.row.bold);
        // A rule separates the retry row from the resend rows, so it stands above index 1 only.
        // Without a retry row index 1 is merely the second destination, which is why the second
        // condition is needed.
        EXPECT_EQ(ruleAbove(commands, i), i == 1 && !c.retry.isEmpty()) << i;
        ++i;
    }
    // The loop has left the index just past the last destination, so `i` is Open and the next two
    // are counted from it. Rules stand above Open and above Delete, setting the deletion apart
    // from the harmless rows.
    EXPECT_EQ(commands[i].row.title, "Open");
    EXPECT_EQ(commands[i].row.symbol, "arrow.up.forward.square");
    EXPECT_TRUE(ruleAbove(commands, i));
    EXPECT_EQ(commands[i + 1].row.title, "Show in Files");
    EXPECT_EQ(commands[i + 1].kind, ShotCommand::Kind::reveal);
    EXPECT_FALSE(ruleAbove(commands, i + 1));
    EXPECT_EQ(commands[i + 2].row.title, "Delete Kept Copy");
    EXPECT_EQ(commands[i + 2].row.symbol, "trash");
    EXPECT_EQ(commands[i + 2].kind, ShotCommand::Kind::remove);
    EXPECT_TRUE(ruleAbove(commands, i + 2));
}

// A failure counts until a later delivery to the same place succeeds: Link failing and then
// arriving leaves a check mark and no retry. Failed destinations that are not set up are taken out
// of the retry, and if none remain, as with Folder alone, the row goes too.
INSTANTIATE_TEST_SUITE_P(Table, ShotSubmenu,
                         ::testing::Values(ShotCase{"allSucceeded",
                                                    {Delivery(D::clipboard, true), Delivery(D::photos, true)},
                                                    "",
                                                    {D::clipboard, D::photos}},
                                           ShotCase{"photosAndFolderFailed",
                                                    {Delivery(D::clipboard, true), Delivery(D::photos, false),
                                                     Delivery(D::folder, false)},
                                                    "Retry Failed: Photos, Folder",
                                                    {D::clipboard}},
                                           ShotCase{"aRetryThatSucceededLeavesNoFailure",
                                                    {Delivery(D::link, false), Delivery(D::link, true)},
                                                    "",
                                                    {D::link}},
                                           ShotCase{"caughtWhileOff", {}, "", {}},
                                           // Not set up: marked, and left out of the retry, which
                                           // could only fail again.
                                           ShotCase{"aFolderNotSetUpIsLeftOutOfTheRetry",
                                                    {Delivery(D::photos, false), Delivery(D::folder, false)},
                                                    "Retry Failed: Photos",
                                                    {},
                                                    {D::folder, D::dropbox}},
                                           ShotCase{"onlyNotSetUpFailedSoNoRetry",
                                                    {Delivery(D::clipboard, true), Delivery(D::folder, false)},
                                                    "",
                                                    {D::clipboard},
                                                    {D::folder}},
                                           ShotCase{"linkWithItsKeyringLocked",
                                                    {Delivery(D::link, false)},
                                                    "",
                                                    {},
                                                    {D::folder, D::link},
                                                    true}),
                         [](const ::testing::TestParamInfo<ShotCase>& info) {
                             // GoogleTest builds the test's name from this, so case names must be
                             // unique within a table and consist of letters, digits and
                             // underscores only; a space or hyphen would be refused.
                             return std::string(info.param.name);
                         });

// The Mac signs are read as the keys of a PC keyboard: the option sign as "Alt", the command sign
// as "Super". Signs such as the backslash and the escape symbol get a word, while letters, digits,
// "F5" and "Space" are passed through.
TEST(SpokenCaps, ReadTheKeysAsThisDesktopNamesThem) {
    EXPECT_EQ(MenuRows::spoken({"\u2303", "\u2325", "\u2318", "V"}), "Control Alt Super V");
    EXPECT_EQ(MenuRows::spoken({"\u21E7", "\u2318", "5"}), "Shift Super 5");
    EXPECT_EQ(MenuRows::spoken({"F5"}), "F5");
    EXPECT_EQ(MenuRows::spoken({"\\", "Space", "\u238B"}), "Backslash Space Escape");
}

// The caps of the menu's rows, drawn on the menu's ground: sizes, fonts and how strongly each part
// shows (the share of the ink over the ground, measured per channel).
TEST(MenuCaps, SizesFontsAndStrengthsFollowTheRowsState) {
    // Arrows are set larger and lighter than other caps, 14 pixels at medium weight against 12 at
    // demi-bold. The loop below tries a modifier sign, a letter, a function key and the escape
    // symbol to show that the smaller size is the rule.
    EXPECT_EQ(MenuRows::capFont("\u2190").pixelSize(), 14);
    EXPECT_EQ(MenuRows::capFont("\u2190").weight(), QFont::Medium);
    for (const char* cap : {"\u2318", "K", "F5", "\u238B"}) {
        EXPECT_EQ(MenuRows::capFont(QString::fromUtf8(cap)).pixelSize(), 12) << cap;
        EXPECT_EQ(MenuRows::capFont(QString::fromUtf8(cap)).weight(), QFont::DemiBold) << cap;
    }
    const QList<qreal> widths = MenuRows::capWidths({"\u2303", "K"});
    // 19 is also the height of a cap, so a single narrow letter gives a square.
    EXPECT_EQ(widths.at(1), 19.0) << "a cap is never narrower than tall";
    // The control sign is drawn as the word "Ctrl", not as one character, so this cap outgrows the
    // minimum.
    EXPECT_GT(widths.at(0), 19.0) << "\"Ctrl\" and 4 points on each side";
    // Both widths plus a gap of 3 between them; the height is that of one cap however many there
    // are.
    EXPECT_EQ(MenuRows::capsSize({"\u2303", "K"}), QSizeF(widths.at(0) + 3 + widths.at(1), 19));
    // A default QSizeF is invalid, with -1 for both sides, so "no caps" is not the same as a size
    // of 0 by 0.
    EXPECT_EQ(MenuRows::capsSize({}), QSizeF());

    const QColor ink = Deck::color(Deck::Token::ink, nullptr);
    const QColor onAccent = Deck::color(Deck::Token::onAccent, nullptr);
    // Paints a single "K" on a plain ground. The image is 19 by 19, exactly the size of that cap,
    // so fixed pixel positions can be used to probe its parts.
    const auto draw = [](const QColor& ground, bool lit, bool enabled) {
        QImage image(19, 19, QImage::Format_ARGB32_Premultiplied);
        image.fill(ground);
        QPainter painter(&image);
        MenuRows::paintCaps(painter, QPointF(0, 0), {"K"}, lit, enabled, nullptr);
        return image;
    };
    // How much of `colour` lies over `ground` in a pixel, from the channel that differs most.
    const auto share = [](QRgb pixel, const QColor& ground, const QColor& colour) {
        // One line per channel: the pixel, the ground, the full colour. The share is how far the
        // pixel has moved from ground to colour: with ground 255, colour 5 and pixel 240 it is -15
        // / -250 = 0.06. The signs cancel, so dark ink on white and light ink on the accent are
        // measured alike.
        const int channels[3][3] = {{qRed(pixel), ground.red(), colour.red()},
                                    {qGreen(pixel), ground.green(), colour.green()},
                                    {qBlue(pixel), ground.blue(), colour.blue()}};
        // The channel with the widest span loses least to rounding in 8 bits. It also keeps the
        // divisor away from zero, provided ground and colour differ at all.
        int best = 0;
        for (int i = 1; i < 3; ++i)
            if (std::abs(channels[i][2] - channels[i][1]) > std::abs(channels[best][2] - channels[best][1]))
                best = i;
        return double(channels[best][0] - channels[best][1]) / double(channels[best][2] - channels[best][1]);
    };
    const QColor paper = Qt::white;
    const QImage plain = draw(paper, false, true);
    // Two pixels in from the left at half height: inside the edge and still clear of the letter,
    // so only the fill is measured.
    EXPECT_NEAR(share(plain.pixel(2, 9), paper, ink), 0.06, 0.02) << "the fill";
    EXPECT_NEAR(share(plain.pixel(9, 0), paper, ink), 0.53, 0.05) << "the edge over the fill's half pixel";
    // The strongest text pixel: the ink at 85 %, and at 35 % on a disabled row.
    const auto strongest = [&](const QImage& image, const QColor& ground, const QColor& colour) {
        // Takes the maximum, since smoothing leaves many pixels of a letter only partly inked. The
        // scan runs from 3 to 15 and skips a frame of 3 pixels; otherwise the edge, at about 0.53,
        // would beat the text of a disabled row.
        double most = 0;
        for (int y = 3; y < 16; ++y)
            for (int x = 3; x < 16; ++x)
                most = std::max(most, share(image.pixel(x, y), ground, colour));
        return most;
    };
    EXPECT_NEAR(strongest(plain, paper, ink), 0.85, 0.05);
    // Text at 35 % lies over a fill that already holds 6 % ink, which shows through the remaining
    // 65 %: 0.35 + 0.06 * 0.65 = 0.389. For the enabled row the same term adds only 0.009, well
    // within the tolerance, so it is left out above.
    EXPECT_NEAR(strongest(draw(paper, false, false), paper, ink), 0.35 + 0.06 * 0.65, 0.05);
    EXPECT_NEAR(share(draw(paper, false, false).pixel(9, 0), paper, ink), 0.53, 0.05)
        << "the box itself stays";
    // Highlighted: no fill, the edge in the highlight's text colour at 70 %.
    const QColor accent = Deck::color(Deck::Token::accent, nullptr);
    // Drawn on the accent colour, the ground of a highlighted row, and measured against the text
    // colour that goes with it. The ordinary ink plays no part here.
    const QImage lit = draw(accent, true, true);
    EXPECT_NEAR(share(lit.pixel(2, 9), accent, onAccent), 0.0, 0.02);
    EXPECT_NEAR(share(lit.pixel(9, 0), accent, onAccent), 0.7, 0.05);
    // Highlighted text is at full strength, not at the 85 % of a plain row.
    EXPECT_NEAR(strongest(lit, accent, onAccent), 1.0, 0.05);
}

// Title and subtitle are joined by a full stop and a space, which vanish together with the
// subtitle. The value comes from the trailing part.
TEST(RowTitles, ASubtitleJoinsTheAccessibleTitle) {
    Row row;
    row.title = "A shot did not reach Photos";
    row.subtitle = "Click to send it again";
    EXPECT_EQ(MenuRows::accessibleTitle(row), "A shot did not reach Photos. Click to send it again");
    row.subtitle.reset();
    EXPECT_EQ(MenuRows::accessibleTitle(row), "A shot did not reach Photos");
    row.trailing = Trailing::label("v1.4");
    EXPECT_EQ(MenuRows::accessibleValue(row), "v1.4");
    // A spoken text, when set, replaces what the trailing part would have said; the label itself
    // remains as it is.
    row.spokenTrailing = "version 1.4";
    EXPECT_EQ(MenuRows::accessibleValue(row), "version 1.4");
}

} // namespace
