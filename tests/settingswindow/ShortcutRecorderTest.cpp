// The shortcut recorder's rules: what a key press does while it listens, refusals in their order,
// and the field around them driven by key events.
#include "TestEnv.h"
#include "VirtualTime.h"

#include "deck/KeySentence.h"
#include "settings/ShortcutField.h"
#include "settings/ShortcutListener.h"
#include "model/ShortcutRefusal.h"

#include <QKeyEvent>
#include <QTest>

namespace {

constexpr quint64 shift = KeyCombo::shift, control = KeyCombo::control, option = KeyCombo::option,
                  command = KeyCombo::command;
constexpr quint16 keyA = 0, key3 = 20, key4 = 21, keyV = 9, keyR = 15, print = 105, keyF5 = 96;

struct Recorder {
    AppSettings settings;
    QList<KeyCombo> taken; // held by another X client
    QList<KeyCombo> asked;
    ShortcutListener::SystemKeys system{
        {KeyCombo(print, 0), KeyCombo(print, shift), KeyCombo(keyR, control | option | shift)},
        QStringLiteral("gnome"),
        true,
        QStringLiteral("gnome")};
    int suspended = 0; // the application's own shortcuts, suspended while listening
    VirtualTime time;
    ShortcutListener listener{services()};
    QList<std::optional<KeyCombo>> commits;

    ShortcutListener::Services services() {
        ShortcutListener::Services s;
        s.settings = [this] { return settings; };
        s.isFree = [this](const KeyCombo& c) {
            asked << c;
            return !taken.contains(c);
        };
        s.systemKeys = [this] { return system; };
        s.suspendHotKeys = [this](bool on) { suspended += on ? 1 : -1; };
        s.scheduler = &time;
        return s;
    }
    void start(std::optional<KeyCombo> current = std::nullopt) {
        listener.start(true, current, [this](std::optional<KeyCombo> c) { commits << c; });
    }
};

// The services of a field for which every key is free and the desktop holds none.
ShortcutListener::Services everyKeyFree() {
    ShortcutListener::Services s;
    s.settings = [] { return AppSettings(); };
    s.isFree = [](const KeyCombo&) { return true; };
    s.systemKeys = [] { return ShortcutListener::SystemKeys{}; };
    return s;
}

// The desktop's screenshot keys as a guess (the stock set, or GNOME Shell's settings read on a
// desktop that is not GNOME): nothing may hold them, so the real test decides, and a refusal names
// no settings page the desktop does not have.
TEST(ShortcutRecorder, AGuessedDesktopKeyIsRefusedOnlyWhenSomethingHoldsIt) {
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held);
        Recorder r;
        r.system.sure = false;
        r.system.desktop = QString();
        if (held) r.taken << KeyCombo(print, shift);
        r.start();
        EXPECT_FALSE(r.listener.key(print, shift));
        EXPECT_EQ(r.asked, QList<KeyCombo>{KeyCombo(print, shift)});
        if (held) {
            EXPECT_EQ(r.listener.refusal(), "Another app holds [[\u21E7PrintScreen]].");
            EXPECT_TRUE(r.commits.isEmpty());
        } else {
            EXPECT_FALSE(r.listener.refusal());
            EXPECT_EQ(r.commits, QList<std::optional<KeyCombo>>{KeyCombo(print, shift)});
        }
    }
}

// The free test asks the backend why a key is taken, and the refusal names that reason.
TEST(ShortcutRecorder, ARefusalNamesTheRealReason) {
    struct Case {
        HotKeyBackend::Status why;
        const char* desktop;
        const char* refusal;
    };
    const Case cases[] = {
        {HotKeyBackend::heldElsewhere, "gnome", "Another app holds [[\u2303\u21E74]]."},
        {HotKeyBackend::heldByDesktop, "kde",
         "Another shortcut of the desktop holds [[\u2303\u21E74]]. Change it in System Settings \u2192 "
         "Shortcuts, or choose other keys."},
        {HotKeyBackend::heldByDesktop, "gnome",
         "Another shortcut of the desktop holds [[\u2303\u21E74]]. Change it in Settings \u2192 Keyboard "
         "\u2192 Keyboard Shortcuts, or choose other keys."},
        {HotKeyBackend::heldByDesktop, "", "Another shortcut of the desktop holds [[\u2303\u21E74]]. Choose other keys."},
        {HotKeyBackend::noDisplay, "",
         "This session has no X display and no shortcut service of the desktop that Vantrel can use."},
        {HotKeyBackend::noService, "kde", "The desktop's shortcut service did not answer. Try again."},
        {HotKeyBackend::unexpectedAnswer, "kde", "The desktop's shortcut service answered something unexpected. Try again."},
        {HotKeyBackend::keyNotOnKeyboard, "", "The keyboard has no key for [[\u2303\u21E74]]."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal);
        Recorder r;
        r.system.desktop = QString::fromLatin1(c.desktop);
        ShortcutListener::Services s = r.services();
        s.whyTaken = [&c](const KeyCombo&) { return c.why; };
        ShortcutListener listener(s);
        listener.start(true, std::nullopt, [&r](std::optional<KeyCombo> v) { r.commits << v; });
        EXPECT_FALSE(listener.key(key4, control | shift));
        EXPECT_EQ(listener.refusal(), QString::fromUtf8(c.refusal));
        EXPECT_TRUE(r.commits.isEmpty());
    }
}

TEST(ShortcutRecorder, RefusalsComeInTheirOrder) {
    struct Case {
        const char* what;
        quint16 code;
        quint64 modifiers;
        std::optional<QString> refusal; // nothing: accepted
        bool asksTheServer;
    };
    const KeyCombo own(keyA, control | command);
    const QList<Case> cases = {
        {"a letter alone", keyA, 0, ShortcutRule::holdModifier(), false},
        {"the desktop's screenshot key", print, shift,
         "The desktop holds [[\u21E7PrintScreen]]. Turn it off in Settings \u2192 Keyboard \u2192 Keyboard "
         "Shortcuts first.",
         false},
        {"the desktop's recorder key", keyR, control | option | shift,
         "The desktop holds [[\u2303\u2325\u21E7R]]. Turn it off in Settings \u2192 Keyboard \u2192 Keyboard "
         "Shortcuts first.",
         false},
        {"a capture shortcut of Vantrel", keyA, control | command, ShortcutRule::ownShortcut(own), false},
        {"paste the other form", keyV, control | option | command,
         ShortcutRule::ownShortcut(KeyCombo(keyV, control | option | command)), false},
        {"held by another client", key4, control | shift,
         QStringLiteral("Another app holds [[\u2303\u21E74]]."), true},
        {"free", key3, option | command, std::nullopt, true},
        {"shift and a function key is a combination", keyF5, shift, std::nullopt, true},
    };
    for (const Case& c : cases) {
        Recorder r;
        r.settings.captureSelectionKeys = own;
        r.taken << KeyCombo(key4, control | shift);
        r.start();
        EXPECT_FALSE(r.listener.key(c.code, c.modifiers)) << c.what; // swallowed
        EXPECT_EQ(r.listener.refusal(), c.refusal) << c.what;
        EXPECT_EQ(!r.asked.isEmpty(), c.asksTheServer) << c.what;
        if (c.refusal) {
            EXPECT_TRUE(r.listener.listening()) << c.what;
            EXPECT_TRUE(r.commits.isEmpty()) << c.what;
        } else {
            EXPECT_FALSE(r.listener.listening()) << c.what;
            ASSERT_EQ(r.commits.size(), 1) << c.what;
            EXPECT_EQ(r.commits[0], KeyCombo(c.code, c.modifiers)) << c.what;
        }
    }
}

// Shift alone with a key that types or edits text is typing in every program, never a shortcut;
// Shift with a function key or PrintScreen is one, and so is Shift with another modifier.
TEST(ShortcutRecorder, ShiftAloneWithATypingKeyIsRefused) {
    const struct {
        const char* what;
        quint16 code;
        quint64 modifiers;
        bool taken;
    } cases[] = {
        {"a letter", 1, shift, false},
        {"a digit", 18, shift, false},
        {"punctuation", 43, shift, false},
        {"Space", 49, shift, false},
        {"Return", 36, shift, false},
        {"keypad Enter", 76, shift, false},
        {"Tab", 48, shift, false},
        {"Escape", 53, shift, false},
        {"Backspace", 51, shift, false},
        {"Delete", 117, shift, false},
        {"an arrow", 123, shift, false},
        {"another arrow", 126, shift, false},
        {"a function key", keyF5, shift, true},
        {"F12", 111, shift, true},
        {"PrintScreen", print, shift, true},
        {"a letter with Ctrl as well", 1, shift | control, true},
        {"Escape with Super as well", 53, shift | command, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder r;
        r.system.held.clear(); // the desktop holds nothing, PrintScreen included
        r.start();
        EXPECT_FALSE(r.listener.key(c.code, c.modifiers));
        const KeyCombo combo(c.code, c.modifiers);
        if (c.taken) {
            EXPECT_FALSE(r.listener.refusal());
            EXPECT_EQ(r.commits, QList<std::optional<KeyCombo>>{combo});
        } else {
            EXPECT_EQ(r.listener.refusal(), ShortcutRule::shiftTypes(combo));
            EXPECT_TRUE(r.listener.listening());
            EXPECT_TRUE(r.commits.isEmpty());
            EXPECT_TRUE(r.asked.isEmpty()) << "refused before anything is asked";
        }
    }
    // The field's own keys, given again, are refused too when they are typing.
    Recorder r;
    const KeyCombo stored(1, shift);
    r.start(stored);
    r.listener.key(1, shift);
    EXPECT_EQ(r.listener.refusal(), ShortcutRule::shiftTypes(stored));
    EXPECT_TRUE(r.commits.isEmpty());
}

// On an X11 desktop whose window manager holds some of the screenshot keys (KeyTakers), a key it
// holds is refused as the window manager's, with or without a modifier; a key it does not hold is
// refused for the usual reason.
TEST(ShortcutRecorder, AKeyTheWindowManagerHoldsIsNamedAsItsOwn) {
    using T = DesktopTraits::KeyTaker;
    const KeyCombo altPrint(print, option), winP(35, command), ctrlPrint(print, control);
    const struct {
        const char* what;
        KeyCombo combo;
        QString refusal;
    } cases[] = {
        {"a program the window manager runs", KeyCombo(print, 0),
         "[[PrintScreen]] belongs to the window manager, which runs scrot with it. Choose other keys."},
        {"the same with Alt", altPrint,
         "[[\u2325PrintScreen]] belongs to the window manager, which runs scrot with it. Choose other keys."},
        {"the window manager's own action", winP, "[[\u2318P]] belongs to the window manager, Openbox. Choose other keys."},
        {"held while its settings cannot be read", ctrlPrint,
         "[[\u2303PrintScreen]] belongs to the window manager, Openbox. Choose other keys."},
        {"a key it does not hold", KeyCombo(keyA, 0), ShortcutRule::holdModifier()},
        {"another client's key", KeyCombo(key4, control | shift), "Another app holds [[\u2303\u21E74]]."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder r;
        r.system = {{KeyCombo(print, 0), KeyCombo(print, shift), altPrint}, "stock", false, ""};
        r.system.takers = {T{KeyCombo(print, 0), T::Who::program, "scrot"}, T{altPrint, T::Who::program, "scrot"},
                           T{winP, T::Who::windowManager, "Openbox"}, T{ctrlPrint, T::Who::unknown, "Openbox"},
                           T{KeyCombo(print, shift), T::Who::nothing, {}}};
        r.taken << altPrint << winP << ctrlPrint << KeyCombo(key4, control | shift);
        r.start();
        r.listener.key(c.combo.keyCode, c.combo.modifiers);
        EXPECT_EQ(r.listener.refusal(), c.refusal);
        EXPECT_TRUE(r.commits.isEmpty());
    }
}

TEST(ShortcutRecorder, PasteTheOtherFormCountsOnlyWhileItIsOn) {
    Recorder r;
    r.settings.pasteOtherEnabled = false;
    r.start();
    r.listener.key(keyV, control | option | command);
    EXPECT_EQ(r.commits.size(), 1);
}

TEST(ShortcutRecorder, TheFieldsOwnCombinationIsKept) {
    Recorder r;
    const KeyCombo own(keyA, control | command);
    r.settings.captureWindowKeys = own;
    r.taken << own; // this application holds it
    r.start(own);
    r.listener.key(keyA, control | command);
    ASSERT_EQ(r.commits.size(), 1);
    EXPECT_EQ(r.commits[0], own);
}

TEST(ShortcutRecorder, EscapeCancelsBackspaceClearsTabPassesOn) {
    {
        Recorder r;
        r.start(KeyCombo(key3, command));
        EXPECT_FALSE(r.listener.key(ShortcutListener::escape, 0));
        EXPECT_FALSE(r.listener.listening());
        EXPECT_TRUE(r.commits.isEmpty());
    }
    for (const quint16 code : {ShortcutListener::backspace, ShortcutListener::forwardDelete}) {
        Recorder r;
        r.start(KeyCombo(key3, command));
        EXPECT_FALSE(r.listener.key(code, 0));
        EXPECT_FALSE(r.listener.listening());
        ASSERT_EQ(r.commits.size(), 1);
        EXPECT_EQ(r.commits[0], std::nullopt);
    }
    {
        Recorder r;
        r.start();
        EXPECT_TRUE(r.listener.key(ShortcutListener::tab, 0));
        EXPECT_FALSE(r.listener.listening());
        EXPECT_TRUE(r.commits.isEmpty());
    }
    {
        // With a modifier, Backspace is an ordinary combination.
        Recorder r;
        r.start();
        r.listener.key(ShortcutListener::backspace, command);
        ASSERT_EQ(r.commits.size(), 1);
        EXPECT_EQ(r.commits[0], KeyCombo(ShortcutListener::backspace, command));
    }
}

TEST(ShortcutRecorder, AModifierWipesTheRefusalAndShowsWhatIsHeld) {
    Recorder r;
    r.start();
    r.listener.key(keyA, 0);
    ASSERT_TRUE(r.listener.refusal());
    r.listener.modifiersChanged(control | shift);
    EXPECT_EQ(r.listener.refusal(), std::nullopt);
    EXPECT_EQ(r.listener.held(), "\u2303\u21E7");
    r.listener.modifiersChanged(0);
    EXPECT_EQ(r.listener.held(), "");
    EXPECT_EQ(r.listener.refusal(), std::nullopt);
    // Letting the keys of a refused combination go leaves its refusal on show.
    r.settings.captureSelectionKeys = KeyCombo(keyA, control | command);
    r.listener.modifiersChanged(control | command);
    r.listener.key(keyA, control | command);
    ASSERT_TRUE(r.listener.refusal());
    r.listener.modifiersChanged(command);
    r.listener.modifiersChanged(0);
    EXPECT_TRUE(r.listener.refusal());
    EXPECT_EQ(ShortcutListener::glyphs(command | option | control | shift), "\u2303\u2325\u21E7\u2318");
}

// The desktop's shortcut service answers later: the box waits for it, names the shortcut of the
// desktop that holds the keys where the service tells, and drops an answer that comes after another
// key or after listening ended.
TEST(ShortcutRecorder, TheServicesLaterAnswerDecidesAndNamesTheHolder) {
    Recorder r;
    r.system.desktop = QStringLiteral("kde");
    QList<std::pair<KeyCombo, HotKeyBackend::Answer>> questions;
    ShortcutListener::Services s = r.services();
    s.ask = [&questions](const KeyCombo& combo, HotKeyBackend::Answer answer) { questions << std::pair(combo, answer); };
    ShortcutListener listener(s);
    listener.start(true, std::nullopt, [&r](std::optional<KeyCombo> v) { r.commits << v; });

    EXPECT_FALSE(listener.key(key4, control | shift));
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(listener.refusal(), std::nullopt);
    EXPECT_TRUE(r.commits.isEmpty());
    questions.at(0).second(HotKeyBackend::heldByDesktop, QStringLiteral("Switch to Desktop 4 (KWin)"));
    EXPECT_EQ(listener.refusal(), "The desktop's shortcut \u201CSwitch to Desktop 4 (KWin)\u201D holds [[\u2303\u21E74]]. "
                                  "Change it in System Settings \u2192 Shortcuts, or choose other keys.");

    // An answer to an earlier key is dropped; the latest one's is taken.
    listener.key(key3, control | shift);
    listener.key(keyV, control | option);
    ASSERT_EQ(questions.size(), 3);
    questions.at(1).second(HotKeyBackend::accepted, QString());
    EXPECT_TRUE(r.commits.isEmpty());
    questions.at(2).second(HotKeyBackend::accepted, QString());
    EXPECT_EQ(r.commits, QList<std::optional<KeyCombo>>{KeyCombo(keyV, control | option)});
    EXPECT_FALSE(listener.listening());

    // After listening ended, an answer does nothing.
    listener.start(true, std::nullopt, [&r](std::optional<KeyCombo> v) { r.commits << v; });
    listener.key(key3, control | shift);
    listener.stop();
    questions.last().second(HotKeyBackend::accepted, QString());
    EXPECT_EQ(r.commits.size(), 1);
}

// Keys the desktop runs a shortcut of its own for never reach the box: modifiers pressed and let go
// without a key, and a moment later the box says why nothing came. A key in time, or modifiers
// pressed again, keep it from saying so.
TEST(ShortcutRecorder, KeysThatNeverArriveAreExplainedAfterAMoment) {
    Recorder r;
    r.start();
    r.listener.modifiersChanged(control);
    r.listener.modifiersChanged(0);
    r.time.advance(ShortcutListener::noKeyMs - 1);
    EXPECT_EQ(r.listener.refusal(), std::nullopt);
    r.time.advance(1);
    EXPECT_EQ(r.listener.refusal(),
              "No keys came: keys the desktop uses for its own shortcuts never reach Vantrel. Choose other keys, or "
              "free them in Settings \u2192 Keyboard \u2192 Keyboard Shortcuts.");
    EXPECT_TRUE(r.listener.listening());
    // Pressing modifiers again wipes it, as any refusal.
    r.listener.modifiersChanged(control);
    EXPECT_EQ(r.listener.refusal(), std::nullopt);
    r.listener.modifiersChanged(0);
    r.listener.modifiersChanged(control | shift); // pressed again before the moment ran out
    r.time.advance(ShortcutListener::noKeyMs);
    EXPECT_EQ(r.listener.refusal(), std::nullopt);
    // A key that came with the modifiers: nothing to explain.
    r.taken << KeyCombo(key4, control | shift);
    r.listener.key(key4, control | shift);
    const std::optional<QString> held = r.listener.refusal();
    r.listener.modifiersChanged(0);
    r.time.advance(ShortcutListener::noKeyMs);
    EXPECT_EQ(r.listener.refusal(), held);
    // Listening ended: nothing is said.
    r.listener.modifiersChanged(control);
    r.listener.modifiersChanged(0);
    r.listener.stop();
    r.time.advance(ShortcutListener::noKeyMs);
    EXPECT_EQ(r.listener.refusal(), std::nullopt);
}

// Keys the desktop takes with the modifiers' release (GNOME Shell's Alt+F2 opens Run a Command,
// which gets the release): modifiers held with nothing more coming, and a moment later the box says
// why nothing came. A key in time keeps it from saying so.
TEST(ShortcutRecorder, ModifiersHeldWithNothingMoreAreExplainedAfterAMoment) {
    Recorder r;
    r.start();
    r.listener.modifiersChanged(option);
    EXPECT_EQ(r.listener.held(), "\u2325");
    r.time.advance(ShortcutListener::heldNoKeyMs - 1);
    EXPECT_EQ(r.listener.refusal(), std::nullopt);
    r.time.advance(1);
    EXPECT_EQ(r.listener.refusal(), ShortcutRefusal::keysNeverArrived("gnome"));
    EXPECT_TRUE(r.listener.listening());
    // Another modifier in time, then a key: nothing to explain.
    r.listener.modifiersChanged(0);
    r.listener.modifiersChanged(control);
    r.time.advance(ShortcutListener::heldNoKeyMs - 1);
    r.listener.modifiersChanged(control | shift);
    r.time.advance(ShortcutListener::heldNoKeyMs - 1);
    EXPECT_EQ(r.listener.refusal(), std::nullopt);
    r.listener.key(key4, control | shift);
    r.time.advance(10 * ShortcutListener::heldNoKeyMs);
    EXPECT_EQ(r.commits, QList<std::optional<KeyCombo>>{KeyCombo(key4, control | shift)});
}

// Keys that never reach the box at all (GNOME Shell's Super+A opens the app grid): the desktop says
// it opened its overview, and the box says why nothing came. Only while it listens.
TEST(ShortcutRecorder, TheDesktopTakingTheKeyboardIsExplained) {
    Recorder r;
    std::function<void()> tookKeys;
    int watches = 0;
    ShortcutListener::Services services = r.services();
    services.watchDesktop = [&](std::function<void()> took) {
        watches += took ? 1 : -1;
        tookKeys = std::move(took);
    };
    ShortcutListener listener(services);
    listener.start(true, std::nullopt, [](std::optional<KeyCombo>) {});
    ASSERT_EQ(watches, 1);
    ASSERT_TRUE(tookKeys);
    tookKeys();
    EXPECT_EQ(listener.refusal(), ShortcutRefusal::keysNeverArrived("gnome"));
    EXPECT_TRUE(listener.listening());
    const std::function<void()> late = tookKeys;
    listener.stop();
    EXPECT_EQ(watches, 0);
    late();
    EXPECT_EQ(listener.refusal(), std::nullopt);
}

TEST(ShortcutRecorder, AKeyTheSettingsCannotNameIsRefusedInWords) {
    for (const quint64 modifiers : {quint64(0), control | option, shift}) {
        Recorder r;
        r.start();
        EXPECT_FALSE(r.listener.key(std::nullopt, modifiers)); // swallowed
        EXPECT_EQ(r.listener.refusal(), ShortcutRule::unnamedKey()) << modifiers;
        EXPECT_TRUE(r.listener.listening());
        EXPECT_TRUE(r.commits.isEmpty());
        EXPECT_TRUE(r.asked.isEmpty());
    }
}

TEST(ShortcutRecorder, TheApplicationsOwnShortcutsAreSuspendedWhileItListens) {
    {
        Recorder r;
        EXPECT_EQ(r.suspended, 0);
        r.start();
        EXPECT_EQ(r.suspended, 1);
        r.start(); // already listening
        EXPECT_EQ(r.suspended, 1);
        r.listener.key(keyA, 0); // a refusal keeps listening
        EXPECT_EQ(r.suspended, 1);
        r.listener.key(key3, option | command); // accepted
        EXPECT_EQ(r.suspended, 0);
        r.listener.stop();
        EXPECT_EQ(r.suspended, 0);
        r.start();
        r.listener.key(ShortcutListener::escape, 0);
        EXPECT_EQ(r.suspended, 0);
    }
    // A listener that goes while it listens gives them back.
    int suspended = 0;
    {
        ShortcutListener::Services s;
        s.suspendHotKeys = [&](bool on) { suspended += on ? 1 : -1; };
        ShortcutListener listener(s);
        listener.start(true, std::nullopt, [](std::optional<KeyCombo>) {});
        EXPECT_EQ(suspended, 1);
    }
    EXPECT_EQ(suspended, 0);
}

TEST(ShortcutRecorder, TheFieldRecordsKeysFromKeyEvents) {
    std::optional<KeyCombo> stored = KeyCombo(key3, command);
    const ShortcutListener::Services s = everyKeyFree();
    ShortcutField field([&] { return stored; }, [&](std::optional<KeyCombo> c) { stored = c; }, s);
    field.show();
    EXPECT_EQ(field.accessibleValue(), "Super+3");
    QTest::mouseClick(field.box(), Qt::LeftButton);
    ASSERT_TRUE(field.listener().listening());
    EXPECT_EQ(field.accessibleValue(), "Listening for new keys");
    QTest::keyClick(&field, Qt::Key_A);
    // The refusal stands in the box, in place of its keys.
    EXPECT_TRUE(field.refusalLine()->isVisible());
    EXPECT_EQ(field.refusalLine()->parentWidget(), field.box());
    EXPECT_TRUE(field.box()->rect().contains(field.refusalLine()->geometry()));
    EXPECT_EQ(field.refusalLine()->accessibleName(), "Hold Super, Ctrl or Alt with it.");
    EXPECT_EQ(field.box()->width(), ShortcutField::boxWidth);
    // A long one wraps inside the box, which grows to hold it.
    QTest::keyClick(&field, Qt::Key_Home, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(field.listener().refusal(), ShortcutRule::unnamedKey());
    EXPECT_TRUE(field.refusalLine()->isVisible());
    EXPECT_TRUE(field.box()->rect().contains(field.refusalLine()->geometry()));
    EXPECT_GE(field.box()->height(), field.refusalLine()->heightForWidth(field.refusalLine()->width()));
    QTest::keyClick(&field, Qt::Key_4, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(field.listener().listening());
    EXPECT_EQ(stored, KeyCombo(key4, control | shift));
    EXPECT_FALSE(field.refusalLine()->isVisible());
    EXPECT_EQ(field.box()->height(), ShortcutField::boxHeight);
    // Escape keeps the value; Backspace clears it.
    field.start();
    QTest::keyClick(&field, Qt::Key_Escape);
    EXPECT_EQ(stored, KeyCombo(key4, control | shift));
    field.start();
    QTest::keyClick(&field, Qt::Key_Backspace);
    EXPECT_EQ(stored, std::nullopt);
    EXPECT_EQ(field.accessibleValue(), "Not set");
    // The screen reader's Clear.
    stored = KeyCombo(keyA, command);
    field.refresh();
    field.accessibleAction("Clear");
    EXPECT_EQ(stored, std::nullopt);
}

// Shift+S, Shift+Escape and Shift with other keys that type or edit text typed into the field, all at
// once and a key at a time as a person presses them: the field keeps its keys and says why, in
// words; Shift+F5 is taken.
TEST(ShortcutRecorder, TheFieldSaysWhyShiftAloneWithATypingKeyIsRefused) {
    for (const bool personsPace : {false, true}) {
        SCOPED_TRACE(personsPace ? "a person's pace" : "machine pace");
        std::optional<KeyCombo> stored = KeyCombo(key3, command);
        const ShortcutListener::Services s = everyKeyFree();
        ShortcutField field([&] { return stored; }, [&](std::optional<KeyCombo> c) { stored = c; }, s);
        field.show();
        const auto press = [&](Qt::Key key) {
            if (!personsPace) return QTest::keyClick(&field, key, Qt::ShiftModifier);
            QTest::keyPress(&field, Qt::Key_Shift);
            QTest::keyPress(&field, key, Qt::ShiftModifier);
            QTest::keyRelease(&field, key, Qt::ShiftModifier);
            QTest::keyRelease(&field, Qt::Key_Shift, Qt::ShiftModifier);
        };
        field.start();
        press(Qt::Key_S);
        EXPECT_TRUE(field.listener().listening());
        EXPECT_TRUE(field.refusalLine()->isVisible());
        EXPECT_EQ(field.refusalLine()->accessibleName(),
                  "Every app uses Shift+S for typing. Hold Super, Ctrl or Alt with it.");
        EXPECT_TRUE(field.box()->rect().contains(field.refusalLine()->geometry()));
        // Keys that type nothing are named by what they do, and by the names on the keyboard.
        const QList<QPair<Qt::Key, QString>> others{
            {Qt::Key_Escape, "Every app uses Shift+Esc to cancel. Hold Super, Ctrl or Alt with it."},
            {Qt::Key_Tab, "Every app uses Shift+Tab to move back through controls. Hold Super, Ctrl or Alt with it."},
            {Qt::Key_Backspace, "Every app uses Shift+Backspace for editing text. Hold Super, Ctrl or Alt with it."},
            {Qt::Key_Left, "Every app uses Shift+\u2190 to select text. Hold Super, Ctrl or Alt with it."},
            {Qt::Key_Return, "Every app uses Shift+Return for typing. Hold Super, Ctrl or Alt with it."},
        };
        for (const auto& [key, words] : others) {
            press(key);
            EXPECT_TRUE(field.listener().listening()) << words.toStdString() << ": Shift with it is not the key alone";
            EXPECT_EQ(field.refusalLine()->accessibleName(), words);
        }
        EXPECT_EQ(stored, KeyCombo(key3, command));
        press(Qt::Key_F5);
        EXPECT_FALSE(field.listener().listening());
        EXPECT_EQ(stored, KeyCombo(keyF5, shift));
    }
}

TEST(ShortcutRecorder, AClickOutsideTheFieldEndsListening) {
    const ShortcutListener::Services s = everyKeyFree();
    QWidget window;
    window.resize(400, 200);
    auto* field =
        new ShortcutField([] { return std::nullopt; }, [](std::optional<KeyCombo>) {}, s, true, &window);
    field->move(10, 10);
    auto* other = new QWidget(&window);
    other->setGeometry(10, 120, 300, 60);
    window.show();
    field->start();
    // 2 points outside the box's edge still counts as the field.
    QTest::mouseClick(&window, Qt::LeftButton, {},
                      field->mapTo(&window, field->box()->geometry().topRight()) + QPoint(2, 5));
    EXPECT_TRUE(field->listener().listening());
    QTest::mouseClick(other, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_FALSE(field->listener().listening());
}

} // namespace
