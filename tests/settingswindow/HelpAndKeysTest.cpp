// The help topics, the link rule of the help sheet, the sentences made of the desktop's screenshot
// keys and the paste-the-other-form binding, as tables.
#include "TestEnv.h"

#include "deck/KeySentence.h"
#include "intake/MacShortcuts.h"
#include "platform/PlatformWords.h"
#include "records/Branding.h"
#include "model/HelpTopic.h"
#include "settings/CapturePane.h"
#include "settings/GeneralPane.h"
#include "settings/MacKeys.h"
#include "model/SettingsPane.h"
#include "model/ShortcutRule.h"

namespace {

using MacShortcuts::Capture;

const KeyCombo shiftPrint(105, KeyCombo::shift);
const KeyCombo print(105, 0);
const KeyCombo recorder(15, KeyCombo::control | KeyCombo::option | KeyCombo::shift);

// Puts in an entry for all three captures, even one without a key. An entry holding nullopt means
// the shortcut is off, while a missing entry falls back to the stock keys, so keys({}, {}, {}) and
// an empty map give different sentences.
MacShortcuts::Map keys(std::optional<KeyCombo> screen, std::optional<KeyCombo> selection,
                       std::optional<KeyCombo> toolbar) {
    return {{Capture::screen, screen}, {Capture::selection, selection}, {Capture::toolbar, toolbar}};
}

TEST(HelpTopics, EveryPaneHasItsTopicWithItsTitle) {
    const QList<QPair<SettingsPane, QString>> titles = {
        {SettingsPane::general, "How General works"},
        {SettingsPane::capture, "How Capture works"},
        {SettingsPane::destinations, "How Destinations works"},
        {SettingsPane::log, "How Shot Log works"},
        {SettingsPane::about, "How About works"}};
    for (const auto& [pane, title] : titles) {
        const HelpTopic topic = HelpTopics::of(pane);
        // The topic and its pane share one raw string, so a raw name taken from either side finds
        // the same page.
        EXPECT_EQ(HelpTopics::rawValue(topic), rawValue(pane));
        EXPECT_EQ(HelpTopics::title(topic), title);
    }
    // This topic belongs to no settings page, so the table above cannot reach it and it is checked
    // by itself.
    EXPECT_EQ(HelpTopics::title(HelpTopic::dropbox), "Dropbox is taking your screenshots first");
    EXPECT_EQ(HelpTopics::fromRaw("dropbox"), HelpTopic::dropbox);
    // Raw names are matched exactly, capitals included; an unknown or empty one gives nullopt
    // rather than a default topic.
    EXPECT_EQ(HelpTopics::fromRaw("Dropbox"), std::nullopt);
    EXPECT_EQ(HelpTopics::fromRaw(""), std::nullopt);
    // The paragraph counts are fixed here, so adding or removing a help paragraph means changing
    // this table too.
    const QList<QPair<HelpTopic, int>> counts = {{HelpTopic::general, 3},      {HelpTopic::capture, 4},
                                                 {HelpTopic::destinations, 6}, {HelpTopic::log, 3},
                                                 {HelpTopic::about, 4},        {HelpTopic::dropbox, 3}};
    for (const auto& [topic, count] : counts) {
        const QStringList paragraphs = HelpTopics::paragraphs(topic, keys(shiftPrint, print, recorder));
        EXPECT_EQ(paragraphs.size(), count) << HelpTopics::rawValue(topic).toStdString();
        // This system's words, never the other's.
        for (const QString& p : paragraphs) {
            // The character after "Mac" keeps the check to the separate word or its possessive; a
            // longer word that begins with those letters would not match.
            EXPECT_FALSE(p.contains("Mac ") || p.contains("Mac'") || p.contains("macOS") ||
                         p.contains("Finder") || p.contains("Keychain") || p.contains("Touch ID"))
                << p.toStdString();
        }
    }
}

TEST(HelpTopics, CaptureNamesTheDesktopsKeysOrSaysTheyAreOff) {
    // The keys stand in the topic's first paragraph, in the order screen, selection, recording,
    // with "and" before the last.
    const QString on = HelpTopics::paragraphs(HelpTopic::capture, keys(shiftPrint, print, recorder)).first();
    EXPECT_TRUE(on.contains("([[\u21E7PrintScreen]], [[PrintScreen]] and [[\u2303\u2325\u21E7R]])"))
        << on.toStdString();
    // With the three keys off, the bracket holds whatever trio() says, passed through the
    // platform's wording. The expected text is built from the same calls, so this checks that the
    // help and trio() agree, not the wording itself.
    const QString off = HelpTopics::paragraphs(HelpTopic::capture, keys({}, {}, {})).first();
    EXPECT_TRUE(off.contains("(" + PlatformWords::say(MacShortcuts::trio(keys({}, {}, {}))) + ")"))
        << off.toStdString();
}

TEST(HelpTopics, LinksToPagesSwitchTheWindowOthersFollowTheRule) {
    using Kind = HelpTopics::LinkRoute::Kind;
    const QString scheme = Branding::urlScheme();
    const QList<std::tuple<QString, Kind, std::optional<SettingsPane>>> cases = {
        {scheme + "://settings/general", Kind::page, SettingsPane::general},
        {scheme + "://settings/log", Kind::page, SettingsPane::log},
        {scheme + "://settings/destinations", Kind::page, SettingsPane::destinations},
        {scheme + "://settings/General", Kind::deepLink, std::nullopt},
        {scheme + "://welcome/3", Kind::deepLink, std::nullopt},
        {scheme + "://log", Kind::deepLink, std::nullopt},
        {"https://vantrel.orvane.com/help", Kind::browser, std::nullopt},
        {"http://example.com/", Kind::browser, std::nullopt},
        {"mailto:someone@example.com", Kind::refuse, std::nullopt},
        {"file:///etc/passwd", Kind::refuse, std::nullopt},
        {"javascript:alert(1)", Kind::refuse, std::nullopt},
        {"https:///nohost", Kind::refuse, std::nullopt},
        {"settings/general", Kind::refuse, std::nullopt},
    };
    for (const auto& [address, kind, pane] : cases) {
        const HelpTopics::LinkRoute route = HelpTopics::route(QUrl(address));
        EXPECT_EQ(route.kind, kind) << address.toStdString();
        // The pane is set for a page alone; the other kinds must leave it empty.
        EXPECT_EQ(route.pane, pane) << address.toStdString();
    }
    // Every link the topics carry names a page.
    for (const HelpTopic topic : HelpTopics::allCases())
        for (const QString& p : HelpTopics::paragraphs(topic, {}))
            for (const KeySentence::Piece& piece : KeySentence::parse(p))
                if (piece.kind == KeySentence::Piece::Kind::link) {
                    // Stricter than not being refused: a web address or a deep link in a help
                    // paragraph fails here too. The paragraphs are made from an empty key map, so
                    // the stock keys are in them.
                    EXPECT_EQ(HelpTopics::route(piece.address).kind, Kind::page) << p.toStdString();
                }
}

TEST(MacKeysSentences, TheCaptureNoteAndTheFirstShotFollowTheKeys) {
    const QString name = Branding::productName;
    struct Case {
        const char* what;
        MacShortcuts::Map keys;
        QString note;
        QString first;
    };
    // The note drops the phrase of a key that is off, and the colon as well once no key is left.
    // The first shot depends on the selection key alone, so "toolbar off" and "selection only"
    // expect the same sentence as "stock".
    const QList<Case> cases = {
        {"stock", keys(shiftPrint, print, recorder),
         "Take screenshots as you always have: [[\u21E7PrintScreen]] for the screen, [[PrintScreen]] for a "
         "part of "
         "it, [[\u2303\u2325\u21E7R]] for a recording. " +
             name + " catches every one.",
         "Press [[PrintScreen]] and drag over anything. The card appears, and the shot lands here."},
        {"all off", keys({}, {}, {}), "Take screenshots as you always have. " + name + " catches every one.",
         "Take a screenshot. The card appears, and the shot lands here."},
        {"selection only", keys({}, print, {}),
         "Take screenshots as you always have: [[PrintScreen]] for a part of it. " + name +
             " catches every one.",
         "Press [[PrintScreen]] and drag over anything. The card appears, and the shot lands here."},
        {"toolbar off", keys(shiftPrint, print, {}),
         "Take screenshots as you always have: [[\u21E7PrintScreen]] for the screen, [[PrintScreen]] for a "
         "part of "
         "it. " +
             name + " catches every one.",
         "Press [[PrintScreen]] and drag over anything. The card appears, and the shot lands here."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MacKeys::captureNote(c.keys), c.note) << c.what;
        EXPECT_EQ(MacKeys::firstShot(c.keys), c.first) << c.what;
    }
    // A map without an entry gives the stock keys of the preference domain.
    EXPECT_TRUE(
        MacKeys::captureNote({}).startsWith("Take screenshots as you always have: [[\u21E7\u23183]]"));
}

// The Capture page's note names the desktop's window key as well (the stock Alt+PrintScreen), calls
// KDE's third key what it opens, and the empty Shot Log follows the desktop's way of choosing an area.
TEST(MacKeysSentences, TheNotesNameEveryKeyAsTheDesktopUsesIt) {
    const QString name = Branding::productName;
    // The window key travels beside the map as its own argument, because the map built by keys()
    // has entries for screen, selection and toolbar and none for a window.
    const KeyCombo altPrint(105, KeyCombo::option);
    // The window phrase comes after the selection and before the recording, whatever order the
    // arguments have.
    EXPECT_EQ(MacKeys::captureNote(keys(shiftPrint, print, recorder), altPrint, DesktopTraits{}),
              "Take screenshots as you always have: [[\u21E7PrintScreen]] for the screen, [[PrintScreen]] for a "
              "part of it, [[\u2325PrintScreen]] for a window, [[\u2303\u2325\u21E7R]] for a recording. " +
                  name + " catches every one.");
    // The selection is off here and PrintScreen sits on the third key, so the sentence shows that
    // the words follow the role and the desktop, not the key: the same combination is "for a part
    // of it" in the call above.
    EXPECT_EQ(MacKeys::captureNote(keys(shiftPrint, {}, print), altPrint, DesktopTraits{"kde", true}),
              "Take screenshots as you always have: [[\u21E7PrintScreen]] for the screen, [[\u2325PrintScreen]] "
              "for a window, [[PrintScreen]] for the screenshot program. " +
                  name + " catches every one.");
    // On GNOME the user picks the area in the desktop's own dialog, so the sentence must not tell
    // them to drag.
    EXPECT_EQ(MacKeys::firstShot(keys(shiftPrint, print, recorder), DesktopTraits{"gnome", true}),
              "Press [[PrintScreen]] and take the shot in the desktop's dialog. The card appears, and the shot "
              "lands here.");
    EXPECT_EQ(MacKeys::firstShot(keys(shiftPrint, print, recorder), DesktopTraits{}),
              "Press [[PrintScreen]] and drag over anything. The card appears, and the shot lands here.");
    for (const ::Capture::Mode mode : {::Capture::Mode(::Capture::Mode::selection), ::Capture::Mode(::Capture::Mode::window)}) {
        EXPECT_FALSE(CapturePane::modeDetail(mode, DesktopTraits{"gnome", true}).contains("Click"));
        // The first letter is left out so that the phrase matches at the start of a sentence or
        // inside one.
        EXPECT_TRUE(CapturePane::modeDetail(mode, DesktopTraits{}).contains("lick a window"));
    }
}

// The words say what the desktop in use does with what is installed: GNOME's recorder key is not
// named where its recordings are left alone; KDE's keys are not named where Spectacle is missing;
// Capture Screen through the portal is one picture; the panel item is promised only where the
// desktop shows one. The help names the same keys as the Capture page and the tour.
TEST(MacKeysSentences, TheWordsSayWhatThisDesktopDoes) {
    const QString name = Branding::productName;
    const KeyCombo altPrint(105, KeyCombo::option);
    // One row holds what several places say about a single desktop. An empty keys field does more
    // than leave a value out: it selects the branch below that expects the wording for a desktop
    // where no screenshot key is known to work.
    struct Case {
        const char* what;
        DesktopTraits desktop;
        QString note;        // the Capture page's
        QString keys;        // as the help and the tour name them; empty: no keys named
        QString screen;      // Capture Screen's detail
        bool panelItem;
        bool recordings = false; // the recordings switch is offered
    };
    // Opens the note of the KDE row without Spectacle; the help must begin with the desktop's own
    // form of this message, keysTakeNothing().
    const QString missing = "Spectacle, KDE's screenshot program, is not installed, so the desktop's screenshot "
                            "keys take nothing.";
    // An X11 desktop whose window manager gives PrintScreen and Alt+PrintScreen to scrot, which saves
    // in the home folder, and binds nothing to the other two (Openbox's stock bindings); and one that
    // gives PrintScreen to a program routing takes over.
    using T = DesktopTraits::KeyTaker;
    // A default DesktopTraits has no key takers, which the first row below treats as keys not
    // looked at, and so names them as caught. These three fill the list to say who answers each of
    // the four keys.
    DesktopTraits openbox, routedPrint, unread;
    // The text beside a program is the name the note prints, as in "go to scrot". A key that
    // nothing answers has no name to give.
    openbox.keyTakers = {T{shiftPrint, T::Who::nothing, {}}, T{print, T::Who::program, "scrot"},
                         T{altPrint, T::Who::program, "scrot"}, T{recorder, T::Who::nothing, {}}};
    // One caught key is enough to leave the "none of the keys" wording: the note names PrintScreen
    // as usual, then lists the other three as unanswered.
    routedPrint.keyTakers = {T{shiftPrint, T::Who::nothing, {}}, T{print, T::Who::caught, {}},
                             T{altPrint, T::Who::nothing, {}}, T{recorder, T::Who::nothing, {}}};
    // Openbox holding its stock keys while its settings file cannot be read.
    unread.keyTakers = {T{shiftPrint, T::Who::nothing, {}}, T{print, T::Who::unknown, "Openbox"},
                        T{altPrint, T::Who::unknown, "Openbox"}, T{recorder, T::Who::nothing, {}}};
    // The braces after the desktop name say whether it runs on Wayland and, for KDE, whether
    // Spectacle is installed. Rows that leave out the last field expect the recordings switch not
    // to be offered, which is the case for all but the first.
    const QList<Case> cases = {
        {"X11, keys not looked at", DesktopTraits{},
         "Take screenshots as you always have: [[\u21E7PrintScreen]] for the screen, [[PrintScreen]] for a part "
         "of it, [[\u2325PrintScreen]] for a window, [[\u2303\u2325\u21E7R]] for a recording. " + name +
             " catches every one.",
         "[[\u21E7PrintScreen]], [[PrintScreen]], [[\u2325PrintScreen]] and [[\u2303\u2325\u21E7R]]",
         "Every display, one file each.", true, true},
        {"X11, Openbox's stock bindings", openbox,
         "On this desktop none of the screenshot keys brings up the card: [[PrintScreen]] and "
         "[[\u2325PrintScreen]] go to scrot, whose shots " + name + " never sees, and nothing answers "
         "[[\u21E7PrintScreen]] or [[\u2303\u2325\u21E7R]]. The Extra Shortcuts below take shots through the "
         "desktop, and " + name + " catches those.",
         QString(), "Every display, one file each.", true},
        {"X11, Openbox's settings cannot be read", unread,
         "On this desktop no screenshot key is known to bring up the card: Openbox holds [[PrintScreen]] and "
         "[[\u2325PrintScreen]] and its settings cannot be read, so " + name + " cannot tell whether their shots "
         "reach it, and nothing answers [[\u21E7PrintScreen]] or [[\u2303\u2325\u21E7R]]. The Extra Shortcuts "
         "below take shots through the desktop, and " + name + " catches those.",
         QString(), "Every display, one file each.", true},
        {"X11, PrintScreen to a program routing takes over", routedPrint,
         "Take screenshots as you always have: [[PrintScreen]] for a part of it. " + name +
             " catches every one. On this desktop nothing answers [[\u21E7PrintScreen]], [[\u2325PrintScreen]] or "
             "[[\u2303\u2325\u21E7R]].",
         "[[PrintScreen]]", "Every display, one file each.", true},
        {"GNOME on Wayland", DesktopTraits{"gnome", true},
         "Take screenshots as you always have: [[\u21E7PrintScreen]] for the screen, [[PrintScreen]] for a part "
         "of it, [[\u2325PrintScreen]] for a window. " + name + " catches every one.",
         "[[\u21E7PrintScreen]], [[PrintScreen]] and [[\u2325PrintScreen]]", "Every display, in one picture.",
         false},
        {"KDE on Wayland with Spectacle", DesktopTraits{"kde", true, true},
         "Take screenshots as you always have: [[\u21E7PrintScreen]] for the screen, [[PrintScreen]] for a part "
         "of it, [[\u2325PrintScreen]] for a window, [[\u2303\u2325\u21E7R]] for the screenshot program. " +
             name + " catches every one.",
         "[[\u21E7PrintScreen]], [[PrintScreen]], [[\u2325PrintScreen]] and [[\u2303\u2325\u21E7R]]",
         "Every display, in one picture.", true},
        {"KDE on Wayland without Spectacle", DesktopTraits{"kde", true, false},
         missing + " The Extra Shortcuts below take shots through the desktop, and " + name + " catches those.",
         QString(), "Every display, in one picture.", true},
    };
    // The same keys serve for each row, so a difference in the expected words can come from the
    // desktop alone.
    const MacShortcuts::Map all = keys(shiftPrint, print, recorder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MacKeys::captureNote(all, altPrint, c.desktop), c.note);
        const QString help = HelpTopics::paragraphs(HelpTopic::capture, all, altPrint, c.desktop).first();
        if (c.keys.isEmpty()) {
            // Needed before the next check, since a text starts with the empty string whatever it
            // says; an empty message would let that check pass without proving anything.
            EXPECT_FALSE(c.desktop.keysTakeNothing().isEmpty());
            EXPECT_TRUE(help.startsWith(c.desktop.keysTakeNothing())) << help.toStdString();
            EXPECT_FALSE(help.contains("catches the picture")) << help.toStdString();
            // The selection key is set in the map, yet the tour must not name it where pressing it
            // brings up no card.
            EXPECT_EQ(MacKeys::firstShot(all, c.desktop),
                      "Take a shot with an Extra Shortcut on the Capture page. The card appears, and the shot lands "
                      "here.");
        } else {
            EXPECT_TRUE(help.contains("your shortcuts (" + c.keys + ") stay")) << help.toStdString();
            // Where no key is lost someKeysLost() is empty and this holds by itself; it bites
            // where some keys are caught and others are not.
            EXPECT_TRUE(help.endsWith(c.desktop.someKeysLost())) << help.toStdString();
        }
        // A recorder key in the map is not enough. The map has one in each row, but the desktop's
        // handling of it decides, so GNOME and KDE expect false here.
        EXPECT_EQ(MacShortcuts::recordingsCaught(all, c.desktop), c.recordings);
        EXPECT_EQ(CapturePane::modeDetail(::Capture::Mode::screen, c.desktop), c.screen);
        // Neither the map nor the window key matters to this check, so both are left empty. The
        // paragraphs are joined because the phrase may stand in whichever of them mentions it.
        const QString general = HelpTopics::paragraphs(HelpTopic::general, {}, std::nullopt, c.desktop).join(' ');
        EXPECT_EQ(general.contains("panel item"), c.panelItem) << general.toStdString();
        // The General page and its help must make the same promise about the panel item.
        EXPECT_EQ(GeneralPane::dockDetail(c.desktop).contains("panel item"), c.panelItem);
        // The catching switch promises every shot only where the keys are caught, those of the keys
        // named where some are, and points to the Extra Shortcuts where none is known to be.
        const QString route = CapturePane::routeOnDetail(c.desktop);
        // The order of the branches matters: a desktop with no working key is settled first, then
        // one with some keys lost, and what remains may promise every shot.
        if (c.keys.isEmpty())
            EXPECT_EQ(route, "On. On this desktop no screenshot key named above is known to bring up the card; the "
                             "Extra Shortcuts below do.");
        else if (!c.desktop.someKeysLost().isEmpty())
            EXPECT_EQ(route, "On. Each shot of the keys named above goes to the card instead of the computer's "
                             "usual folder.");
        else
            EXPECT_EQ(route, "On. Each shot goes to the card instead of the computer's usual folder.");
        // Ties the two texts of the Capture page together. For Openbox's stock bindings the note
        // says "catches those" and the switch goes on with "On this desktop", so both sides are
        // false; with PrintScreen routed both are true, as "Each shot of the keys" begins the same
        // way.
        EXPECT_EQ(c.note.contains("catches every one"), route.startsWith("On. Each shot")) << route.toStdString();
    }
}

TEST(MacKeysSentences, TheRecorderSaysWhereTheDesktopHoldsAKey) {
    // The desktop's raw name picks the path to its shortcut settings, and the key stays in the
    // double brackets that the other sentences use. GNOME and KDE need separate wording because
    // their settings are laid out differently.
    EXPECT_EQ(ShortcutRule::desktopHolds(print, "gnome"),
              "The desktop holds [[PrintScreen]]. Turn it off in Settings \u2192 Keyboard \u2192 Keyboard "
              "Shortcuts first.");
    EXPECT_EQ(
        ShortcutRule::desktopHolds(shiftPrint, "kde"),
        "The desktop holds [[\u21E7PrintScreen]]. Turn it off in System Settings \u2192 Shortcuts first.");
    // A desktop without a shortcut page of its own (Xfce, openbox...): no page is named.
    for (const char* desktop : {"", "stock", "xfce"})
        EXPECT_EQ(ShortcutRule::desktopHolds(print, desktop), "The desktop holds [[PrintScreen]]. Choose other keys.");
}

} // namespace
