// The application's set of global shortcuts, on a backend without a display.
#include "FakeHotKeyBackend.h"
#include "TestEnv.h"
#include "VirtualTime.h"

#include "deck/KeySentence.h"
#include "model/HotKeys.h"
#include "model/ShortcutRefusal.h"
#include "platform/DesktopHotKeys.h"

namespace {

const KeyCombo pasteKeys(9, KeyCombo::control | KeyCombo::option | KeyCombo::command);
const KeyCombo selectionKeys(18, KeyCombo::command | KeyCombo::shift); // ⇧⌘1
const KeyCombo windowKeys(19, KeyCombo::command | KeyCombo::shift);    // ⇧⌘2
const KeyCombo screenKeys(20, KeyCombo::command | KeyCombo::shift);    // ⇧⌘3

class HotKeysTest : public TempFolders {
protected:
    HotKeysTest()
        : hotKeys({[this] { ++pastes; }, [this](Capture::Mode mode) { captures.append(mode.rawValue()); }},
                  backend) {}

    static AppSettings allOn() {
        AppSettings settings;
        settings.pasteOtherEnabled = true;
        settings.pasteOtherKeys = pasteKeys;
        settings.captureSelectionKeys = selectionKeys;
        settings.captureWindowKeys = windowKeys;
        settings.captureScreenKeys = screenKeys;
        return settings;
    }

    FakeHotKeyBackend backend;
    int pastes = 0;
    QStringList captures;
    HotKeys hotKeys;
};

TEST_F(HotKeysTest, NothingNamedLeavesNothingRegistered) {
    AppSettings settings;
    settings.pasteOtherEnabled = false;
    hotKeys.apply(allOn());
    hotKeys.apply(settings);
    EXPECT_TRUE(backend.live().isEmpty());
    EXPECT_TRUE(hotKeys.refused().isEmpty());
    EXPECT_FALSE(hotKeys.pasteOtherRefused());
    EXPECT_EQ(hotKeys.otherKey(), nullptr);
    for (Capture::Mode mode : Capture::Mode::allCases())
        EXPECT_EQ(hotKeys.key(mode), nullptr);
}

TEST_F(HotKeysTest, PasteShortcutFirstThenCapturesInOrder) {
    hotKeys.apply(allOn());
    EXPECT_EQ(backend.attempts, (QList<KeyCombo>{pasteKeys, selectionKeys, windowKeys, screenKeys}));
    ASSERT_NE(hotKeys.otherKey(), nullptr);
    for (Capture::Mode mode : Capture::Mode::allCases())
        ASSERT_NE(hotKeys.key(mode), nullptr);

    EXPECT_TRUE(backend.press(pasteKeys));
    EXPECT_TRUE(backend.press(windowKeys));
    EXPECT_TRUE(backend.press(screenKeys));
    EXPECT_EQ(pastes, 1);
    EXPECT_EQ(captures, (QStringList{"window", "screen"}));
    const QList<QJsonObject> pressed = events("hotkey");
    ASSERT_EQ(pressed.size(), 2);
    EXPECT_EQ(pressed[0]["mode"].toString(), "window");
    EXPECT_EQ(pressed[1]["mode"].toString(), "screen");
}

TEST_F(HotKeysTest, RebuildTakesNewIdentifiersAndOldPressesDoNothing) {
    hotKeys.apply(allOn());
    const quint32 oldPaste = *backend.idOf(pasteKeys);
    const quint32 oldScreen = *backend.idOf(screenKeys);
    hotKeys.apply(allOn());

    EXPECT_EQ(backend.live().size(), 4);
    EXPECT_GT(*backend.idOf(pasteKeys), oldScreen);
    EXPECT_FALSE(HotKey::hasAction(oldPaste));
    backend.pressID(oldPaste); // released by the rebuild: handled, nothing runs
    backend.pressID(oldScreen);
    EXPECT_EQ(pastes, 0);
    EXPECT_TRUE(captures.isEmpty());

    backend.press(pasteKeys);
    EXPECT_EQ(pastes, 1);
}

TEST_F(HotKeysTest, RefusalsAreListedOnceAndTheOthersStillWork) {
    backend.heldElsewhere = {pasteKeys, windowKeys};
    hotKeys.apply(allOn());

    EXPECT_TRUE(hotKeys.pasteOtherRefused());
    EXPECT_EQ(hotKeys.otherKey(), nullptr);
    ASSERT_EQ(hotKeys.refused().size(), 1);
    EXPECT_EQ(hotKeys.refused()[0], Capture::Mode::window);
    EXPECT_EQ(hotKeys.key(Capture::Mode::window), nullptr);
    EXPECT_EQ(backend.live().size(), 2);

    const QList<QJsonObject> refused = events("hotkey-refused");
    ASSERT_EQ(refused.size(), 2);
    EXPECT_EQ(refused[0]["mode"].toString(), "paste-other");
    EXPECT_EQ(refused[0]["keys"].toString(), "⌃⌥⌘V");
    EXPECT_EQ(refused[1]["mode"].toString(), "window");
    EXPECT_EQ(refused[1]["keys"].toString(), "⇧⌘2");

    backend.press(selectionKeys);
    EXPECT_EQ(captures, QStringList{"selection"});

    // Refusals describe the latest rebuild only.
    backend.heldElsewhere.clear();
    hotKeys.apply(allOn());
    EXPECT_TRUE(hotKeys.refused().isEmpty());
    EXPECT_FALSE(hotKeys.pasteOtherRefused());
    EXPECT_EQ(events("hotkey-refused").size(), 2);
}

TEST_F(HotKeysTest, TheLaterOfTwoSettingsWithOneCombinationIsRefused) {
    AppSettings settings = allOn();
    settings.captureScreenKeys = pasteKeys;
    hotKeys.apply(settings);
    EXPECT_NE(hotKeys.otherKey(), nullptr);
    EXPECT_EQ(hotKeys.refused(), QList<Capture::Mode>{Capture::Mode::screen});
    backend.press(pasteKeys);
    EXPECT_EQ(pastes, 1);
    EXPECT_TRUE(captures.isEmpty());
}

TEST_F(HotKeysTest, IsFreeLeavesNothingBehindAndUsesUpAnIdentifier) {
    const quint32 before = HotKey::nextID();
    EXPECT_TRUE(HotKeys::isFree(windowKeys, backend));
    EXPECT_EQ(HotKey::nextID(), before + 1);
    EXPECT_FALSE(HotKey::hasAction(before));
    EXPECT_TRUE(backend.live().isEmpty());

    backend.heldElsewhere = {windowKeys};
    EXPECT_FALSE(HotKeys::isFree(windowKeys, backend));
    EXPECT_TRUE(backend.live().isEmpty());
}

TEST_F(HotKeysTest, ACombinationTheApplicationHoldsIsNotFreeAndStaysHeld) {
    hotKeys.apply(allOn());
    EXPECT_FALSE(HotKeys::isFree(pasteKeys, backend));
    EXPECT_EQ(backend.live().size(), 4);
    EXPECT_TRUE(backend.press(pasteKeys));
    EXPECT_EQ(pastes, 1);
}

TEST_F(HotKeysTest, AnActionThatRebuildsTheSetRunsOnce) {
    AppSettings settings = allOn();
    int runs = 0;
    HotKeys* set = nullptr;
    HotKeys rebuilding({[&] {
                            ++runs;
                            set->apply(settings);
                        },
                        {}},
                       backend);
    set = &rebuilding;
    rebuilding.apply(settings);
    backend.press(pasteKeys);
    EXPECT_EQ(runs, 1);
    backend.press(pasteKeys);
    EXPECT_EQ(runs, 2);
}

} // namespace

namespace {

// What a desktop's shortcut service runs for each shortcut: the application with the switch that
// does what the key does.
// The desktop's shortcut service answers after apply(): a key it refuses then leaves the set, is
// recorded and listed as a refusal at once would be, in the modes' order, and the windows are told.
TEST_F(HotKeysTest, ALaterRefusalLeavesTheSetAndIsTold) {
    int told = 0;
    hotKeys.setChangedHandler([&told] { ++told; });
    hotKeys.apply(allOn());
    ASSERT_TRUE(backend.refuseLater(screenKeys, HotKeyBackend::noService));
    ASSERT_TRUE(backend.refuseLater(selectionKeys, HotKeyBackend::heldByDesktop));
    ASSERT_TRUE(backend.refuseLater(pasteKeys, HotKeyBackend::heldByDesktop));
    EXPECT_EQ(told, 3);
    EXPECT_EQ(hotKeys.refused(), (QList<Capture::Mode>{Capture::Mode::selection, Capture::Mode::screen}));
    EXPECT_EQ(hotKeys.refusal(Capture::Mode::screen), HotKeyBackend::noService);
    EXPECT_EQ(hotKeys.refusal(Capture::Mode::selection), HotKeyBackend::heldByDesktop);
    EXPECT_EQ(hotKeys.key(Capture::Mode::selection), nullptr);
    EXPECT_NE(hotKeys.key(Capture::Mode::window), nullptr);
    EXPECT_TRUE(hotKeys.pasteOtherRefused());
    EXPECT_EQ(hotKeys.pasteOtherRefusal(), HotKeyBackend::heldByDesktop);
    EXPECT_EQ(hotKeys.otherKey(), nullptr);
    const QList<QJsonObject> refused = events("hotkey-refused");
    ASSERT_EQ(refused.size(), 3);
    EXPECT_EQ(refused[0]["mode"].toString(), "screen");
    EXPECT_EQ(refused[0]["keys"].toString(), "⇧⌘3");
    EXPECT_EQ(refused[2]["mode"].toString(), "paste-other");
    backend.press(windowKeys);
    EXPECT_EQ(captures, QStringList{"window"});
}

// A key the desktop's service left unanswered stays listed so and is asked again: after a second,
// each wait twice the one before up to a minute, and at once when the service answers anything;
// until the service takes it, or really refuses it.
TEST_F(HotKeysTest, AKeyLeftUnansweredIsAskedAgainUntilTakenOrRefused) {
    VirtualTime time;
    HotKeys keys({}, backend, time);
    int told = 0;
    keys.setChangedHandler([&told] { ++told; });
    AppSettings settings;
    settings.pasteOtherEnabled = true;
    settings.pasteOtherKeys = pasteKeys;
    settings.captureSelectionKeys = selectionKeys;
    keys.apply(settings);
    ASSERT_TRUE(backend.refuseLater(selectionKeys, HotKeyBackend::noAnswer));
    ASSERT_TRUE(backend.refuseLater(pasteKeys, HotKeyBackend::noAnswer));
    EXPECT_EQ(keys.refused(), QList<Capture::Mode>{Capture::Mode::selection});
    EXPECT_EQ(keys.refusal(Capture::Mode::selection), HotKeyBackend::noAnswer);
    EXPECT_TRUE(keys.pasteOtherRefused());
    EXPECT_EQ(keys.pasteOtherRefusal(), HotKeyBackend::noAnswer);

    for (const qint64 wait : {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000}) {
        SCOPED_TRACE(wait);
        const qsizetype before = backend.attempts.size();
        time.advance(wait - 1);
        EXPECT_EQ(backend.attempts.size(), before);
        time.advance(1);
        ASSERT_EQ(backend.attempts.size(), before + 2);
        // Listed as unanswered while it is asked again.
        EXPECT_EQ(keys.refusal(Capture::Mode::selection), HotKeyBackend::noAnswer);
        EXPECT_EQ(keys.pasteOtherRefusal(), HotKeyBackend::noAnswer);
        ASSERT_TRUE(backend.refuseLater(selectionKeys, HotKeyBackend::noAnswer));
        ASSERT_TRUE(backend.refuseLater(pasteKeys, HotKeyBackend::noAnswer));
    }
    // Recorded once, when the wait began.
    EXPECT_EQ(events("hotkey-unanswered").size(), 2);
    EXPECT_TRUE(events("hotkey-refused").isEmpty());

    // The service answers something: both are asked at once.
    qsizetype before = backend.attempts.size();
    backend.answerAgain();
    EXPECT_EQ(backend.attempts.size(), before + 2);
    told = 0;
    ASSERT_TRUE(backend.takeLater(selectionKeys));
    EXPECT_TRUE(keys.refused().isEmpty());
    EXPECT_NE(keys.key(Capture::Mode::selection), nullptr);
    EXPECT_EQ(told, 1);
    // A real refusal ends the asking.
    ASSERT_TRUE(backend.refuseLater(pasteKeys, HotKeyBackend::heldByDesktop));
    EXPECT_EQ(keys.pasteOtherRefusal(), HotKeyBackend::heldByDesktop);
    before = backend.attempts.size();
    time.advance(10 * HotKeys::lastRetryMs);
    backend.answerAgain();
    EXPECT_EQ(backend.attempts.size(), before);
    EXPECT_EQ(events("hotkey-refused").size(), 1);
}

// Another shortcut service in use (one appeared, or went): the settings last applied are registered
// again through it, and the windows are told.
TEST_F(HotKeysTest, AnotherShortcutServiceGetsTheKeysAgain) {
    int told = 0;
    hotKeys.setChangedHandler([&told] { ++told; });
    backend.changeService(); // nothing applied yet: nothing to register
    EXPECT_TRUE(backend.attempts.isEmpty());
    hotKeys.apply(allOn());
    backend.changeService();
    EXPECT_EQ(backend.attempts.size(), 8);
    EXPECT_EQ(backend.live().size(), 4);
    EXPECT_EQ(told, 1);
    // Suspended while the recorder listens: registered through the new service at the resume.
    hotKeys.suspend();
    backend.changeService();
    EXPECT_TRUE(backend.live().isEmpty());
    hotKeys.resume();
    EXPECT_EQ(backend.live().size(), 4);
    // Let go at quit: nothing comes back.
    hotKeys.letGo();
    backend.changeService();
    EXPECT_TRUE(backend.live().isEmpty());
}

// X key grabs in a Wayland session without a shortcut service reach only X windows: the event log
// names the keys so taken, and the set says so for the Capture page.
TEST_F(HotKeysTest, KeysThatReachOnlyXWindowsAreNamed) {
    hotKeys.apply(allOn());
    EXPECT_FALSE(hotKeys.onlyXWindows());
    EXPECT_TRUE(events("hotkey-only-x-windows").isEmpty());
    backend.xOnly = true;
    backend.heldElsewhere = {windowKeys};
    hotKeys.apply(allOn());
    EXPECT_TRUE(hotKeys.onlyXWindows());
    const QList<QJsonObject> only = events("hotkey-only-x-windows");
    ASSERT_EQ(only.size(), 1);
    EXPECT_EQ(only[0]["modes"].toString(), "paste-other,selection,screen");
    AppSettings none;
    none.pasteOtherEnabled = false;
    hotKeys.apply(none);
    EXPECT_FALSE(hotKeys.onlyXWindows());
    EXPECT_EQ(events("hotkey-only-x-windows").size(), 1);
}

TEST_F(HotKeysTest, EachShortcutCarriesTheSwitchThatDoesWhatItDoes) {
    hotKeys.apply(allOn());
    ASSERT_EQ(backend.launches.size(), 4);
    const QList<QStringList> switches = {{"--paste-other"},
                                         {"--capture", "selection"},
                                         {"--capture", "window"},
                                         {"--capture", "screen"}};
    const QStringList names = {"paste-other", "capture-selection", "capture-window", "capture-screen"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(backend.launches.at(i).switches, switches.at(i));
        EXPECT_EQ(backend.launches.at(i).name, names.at(i));
    }
    EXPECT_EQ(backend.launches.at(1).title, "Capture Selection");
    // Every name is one the desktops' backends write and sweep, and no other.
    for (const QString& name : names)
        EXPECT_TRUE(DesktopHotKeys::ownNames.contains(name)) << name.toStdString();
    EXPECT_EQ(DesktopHotKeys::ownNames.size(), names.size());
}

// The switch runs exactly what a press runs: the "hotkey" event and the capture, or the paste.
TEST_F(HotKeysTest, ThePressAskedForBySwitchIsThePressOfTheKey) {
    hotKeys.apply(allOn());
    ASSERT_TRUE(backend.press(windowKeys));
    hotKeys.press(Capture::Mode::window);
    EXPECT_EQ(captures, (QStringList{"window", "window"}));
    const QList<QJsonObject> presses = events("hotkey");
    ASSERT_EQ(presses.size(), 2);
    EXPECT_EQ(presses.at(0).value("mode"), presses.at(1).value("mode"));
    hotKeys.pressOther();
    EXPECT_EQ(pastes, 1);
}

// A refusal keeps the backend's reason, for the texts that name it.
TEST_F(HotKeysTest, ARefusalKeepsItsReason) {
    backend.heldElsewhere = {windowKeys, pasteKeys};
    backend.refusal = HotKeyBackend::noDisplay;
    hotKeys.apply(allOn());
    EXPECT_EQ(hotKeys.refused(), QList<Capture::Mode>{Capture::Mode::window});
    EXPECT_EQ(hotKeys.refusal(Capture::Mode::window), HotKeyBackend::noDisplay);
    EXPECT_EQ(hotKeys.refusal(Capture::Mode::screen), HotKeyBackend::accepted);
    EXPECT_EQ(hotKeys.pasteOtherRefusal(), HotKeyBackend::noDisplay);
    EXPECT_EQ(HotKeys::whyTaken(windowKeys, backend), HotKeyBackend::noDisplay);
    backend.heldElsewhere.clear();
    hotKeys.apply(allOn());
    EXPECT_EQ(hotKeys.refusal(Capture::Mode::window), HotKeyBackend::accepted);
    EXPECT_EQ(hotKeys.pasteOtherRefusal(), HotKeyBackend::accepted);
}

// Shift alone with a key that types text, already in the settings, is never registered: the
// settings keep it, the shortcut is listed as refused for that reason, and typing the letter runs
// nothing. Shift with a function key is registered.
TEST_F(HotKeysTest, StoredShiftAloneWithATypingKeyIsKeptButNotRegistered) {
    const KeyCombo shiftS(1, KeyCombo::shift), shiftEscape(53, KeyCombo::shift), shiftF5(96, KeyCombo::shift);
    AppSettings settings = allOn();
    settings.captureScreenKeys = shiftS;
    settings.pasteOtherKeys = shiftEscape;
    settings.captureWindowKeys = shiftF5;
    hotKeys.apply(settings);
    EXPECT_EQ(backend.attempts, (QList<KeyCombo>{selectionKeys, shiftF5}));
    EXPECT_EQ(hotKeys.key(Capture::Mode::screen), nullptr);
    EXPECT_NE(hotKeys.key(Capture::Mode::window), nullptr);
    EXPECT_EQ(hotKeys.refused(), QList<Capture::Mode>{Capture::Mode::screen});
    EXPECT_EQ(hotKeys.refusal(Capture::Mode::screen), HotKeyBackend::typesText);
    EXPECT_TRUE(hotKeys.pasteOtherRefused());
    EXPECT_EQ(hotKeys.pasteOtherRefusal(), HotKeyBackend::typesText);
    EXPECT_FALSE(backend.press(shiftS));
    EXPECT_TRUE(captures.isEmpty());
    EXPECT_EQ(settings.captureScreenKeys, shiftS);
    const QList<QJsonObject> refused = events("hotkey-refused");
    ASSERT_EQ(refused.size(), 2);
    EXPECT_EQ(refused[0]["mode"].toString(), "paste-other");
    EXPECT_EQ(refused[1]["mode"].toString(), "screen");
    EXPECT_EQ(refused[1]["keys"].toString(), "\u21E7S");
    // Registered again after the recorder listened: still not handed over.
    hotKeys.suspend();
    hotKeys.resume();
    EXPECT_EQ(backend.attempts, (QList<KeyCombo>{selectionKeys, shiftF5, selectionKeys, shiftF5}));
    EXPECT_EQ(hotKeys.refusal(Capture::Mode::screen), HotKeyBackend::typesText);
}

// Quitting lets every key go for good: nothing the backend was given stays, and settings applied
// while the quit goes on register nothing again.
TEST_F(HotKeysTest, LettingGoAtQuitLeavesNothingRegistered) {
    hotKeys.apply(allOn());
    ASSERT_EQ(backend.live().size(), 4);
    hotKeys.letGo();
    EXPECT_TRUE(backend.live().isEmpty());
    hotKeys.apply(allOn());
    hotKeys.suspend();
    hotKeys.resume();
    EXPECT_TRUE(backend.live().isEmpty());
    EXPECT_EQ(backend.attempts.size(), 4);
}

// Keys given on the desktop's own shortcut page go through the recorder's rule once the desktop
// has gone quiet: taken into the settings, or refused with the person's keys registered again and
// the reason said and recorded.
class DesktopKeysTest : public TempFolders {
protected:
    DesktopKeysTest() : hotKeys({{}, {}}, backend, time) {
        settings.pasteOtherEnabled = true;
        settings.pasteOtherKeys = pasteKeys;
        settings.captureSelectionKeys = selectionKeys;
        settings.captureWindowKeys = windowKeys;
        settings.captureScreenKeys = screenKeys;
        hotKeys.setDesktopChangeHandler([this](const std::function<void(AppSettings&)>& change) {
            ++changes;
            change(settings);
        });
        // The desktop holds Shift+Print Screen for its screenshots.
        hotKeys.setSystemKeys([] {
            return ShortcutRule::SystemKeys{{KeyCombo(105, KeyCombo::shift)}, "gnome", true, ""};
        });
        hotKeys.apply(settings);
    }
    static HotKeyBackend::DesktopKeys given(const KeyCombo& combo) {
        return {HotKeyBackend::DesktopKeys::Kind::combo, combo};
    }

    FakeHotKeyBackend backend;
    VirtualTime time;
    HotKeys hotKeys;
    AppSettings settings;
    int changes = 0;
};

TEST_F(DesktopKeysTest, KeysTheRecorderRefusesLeaveThePersonsKeys) {
    using Kind = HotKeyBackend::DesktopKeys::Kind;
    const KeyCombo f4(118, KeyCombo::option);
    backend.heldElsewhere = {f4};
    backend.refusal = HotKeyBackend::heldByDesktop;
    const struct {
        const char* what;
        HotKeyBackend::DesktopKeys given;
        QString reason;
    } cases[] = {
        {"a key without Ctrl, Alt or Super", given(KeyCombo(53, 0)), ShortcutRule::holdModifier()},
        {"Shift alone with a letter", given(KeyCombo(1, KeyCombo::shift)),
         ShortcutRule::shiftTypes(KeyCombo(1, KeyCombo::shift))},
        {"Shift alone with Escape", given(KeyCombo(53, KeyCombo::shift)),
         ShortcutRule::shiftTypes(KeyCombo(53, KeyCombo::shift))},
        {"keys the settings cannot name", {Kind::unnamed, std::nullopt}, ShortcutRule::unnamedKey()},
        {"the desktop's screenshot key", given(KeyCombo(105, KeyCombo::shift)),
         ShortcutRule::desktopHolds(KeyCombo(105, KeyCombo::shift), "")},
        {"another of Vantrel's shortcuts", given(windowKeys), ShortcutRule::ownShortcut(windowKeys)},
        {"a key another shortcut of the desktop holds", given(f4),
         "Another shortcut of the desktop holds [[\u2325F4]]. Choose other keys."},
        {"keys the desktop's service gave another shortcut", {Kind::taken, std::nullopt},
         "Another shortcut of the desktop holds those keys. Choose other keys."},
    };
    int refusals = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const qsizetype attempts = backend.attempts.size();
        ASSERT_TRUE(backend.rebind(pasteKeys, c.given));
        time.advance(HotKeys::desktopQuietMs);
        EXPECT_EQ(changes, 0);
        EXPECT_EQ(settings.pasteOtherKeys, pasteKeys);
        EXPECT_TRUE(settings.pasteOtherEnabled);
        // Registered again with the person's keys, so that the desktop's binding has them back.
        EXPECT_GT(backend.attempts.size(), attempts);
        EXPECT_NE(backend.idOf(pasteKeys), std::nullopt);
        const QList<QJsonObject> refused = events("hotkey-change-on-desktop-refused");
        ASSERT_EQ(refused.size(), ++refusals);
        EXPECT_EQ(refused.last()["mode"].toString(), "paste-other");
        EXPECT_EQ(refused.last()["kept"].toString(), "\u2303\u2325\u2318V");
        EXPECT_EQ(refused.last()["keys"].toString(), c.given.combo ? c.given.combo->parts().join(QString()) : QString());
        // The event log says it in the window's words: "Hold Super, Ctrl or Alt with it."
        EXPECT_EQ(refused.last()["reason"].toString(), KeySentence::spoken(KeySentence::parse(c.reason)));
        EXPECT_FALSE(refused.last()["reason"].toString().contains("[[")) << c.reason.toStdString();
        if (c.reason == ShortcutRule::holdModifier())
            EXPECT_EQ(refused.last()["reason"].toString(), "Hold Super, Ctrl or Alt with it.");
        ASSERT_EQ(hotKeys.desktopRefusals().size(), 1);
        EXPECT_TRUE(hotKeys.desktopRefusals()[0].endsWith(" not taken for Paste the Other Form, which keeps "
                                                          "[[\u2303\u2325\u2318V]]. " + c.reason))
            << hotKeys.desktopRefusals()[0].toStdString();
    }
    EXPECT_EQ(hotKeys.desktopRefusals()[0],
              "The keys set in the desktop's shortcut settings were not taken for Paste the Other Form, which keeps "
              "[[\u2303\u2325\u2318V]]. Another shortcut of the desktop holds those keys. Choose other keys.");
    EXPECT_TRUE(events("hotkey-changed-on-desktop").isEmpty());

    // The person's keys changed in the settings: nothing more is said of the desktop's.
    settings.pasteOtherKeys = KeyCombo(9, KeyCombo::control | KeyCombo::option);
    hotKeys.apply(settings);
    EXPECT_TRUE(hotKeys.desktopRefusals().isEmpty());
}

TEST_F(DesktopKeysTest, KeysTheRecorderTakesGoIntoTheSettings) {
    const KeyCombo other(0, KeyCombo::control | KeyCombo::option); // ⌃⌥A
    ASSERT_TRUE(backend.rebind(screenKeys, given(other)));
    time.advance(HotKeys::desktopQuietMs - 1);
    EXPECT_EQ(changes, 0) << "taken only once the desktop has gone quiet";
    time.advance(1);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(settings.captureScreenKeys, other);
    const QList<QJsonObject> changed = events("hotkey-changed-on-desktop");
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0]["mode"].toString(), "screen");
    EXPECT_EQ(changed[0]["keys"].toString(), "\u2303\u2325A");

    // Taken off on the desktop: the shortcut is off.
    hotKeys.apply(settings);
    ASSERT_TRUE(backend.rebind(other, {}));
    time.advance(HotKeys::desktopQuietMs);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(settings.captureScreenKeys, std::nullopt);
    EXPECT_TRUE(events("hotkey-change-on-desktop-refused").isEmpty());
}

// A burst of changes (KDE's service sends a signal for each) is one change: its last keys, decided
// once, and nothing registered before the settings change.
TEST_F(DesktopKeysTest, ABurstOfChangesIsOneChange) {
    const KeyCombo three(20, KeyCombo::control | KeyCombo::shift), four(21, KeyCombo::control | KeyCombo::shift);
    const qsizetype attempts = backend.attempts.size();
    for (int i = 0; i < 2000; ++i)
        ASSERT_TRUE(backend.rebind(selectionKeys, given(i % 2 ? four : three)));
    time.advance(HotKeys::desktopQuietMs);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(settings.captureSelectionKeys, four);
    EXPECT_EQ(events("hotkey-changed-on-desktop").size(), 1);
    // One question whether the keys are free, and the set as it was until the settings change.
    EXPECT_EQ(backend.attempts.mid(attempts), QList<KeyCombo>{four});
    EXPECT_EQ(backend.live().size(), 4);
    EXPECT_NE(backend.idOf(selectionKeys), std::nullopt);

    // A burst that ends on the person's own keys changes nothing; one that ends on refused keys
    // registers the person's keys again, once.
    hotKeys.apply(settings);
    const qsizetype before = backend.attempts.size();
    for (int i = 0; i < 2000; ++i)
        ASSERT_TRUE(backend.rebind(four, given(i % 2 ? four : three)));
    time.advance(HotKeys::desktopQuietMs);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(backend.attempts.size(), before);
    for (int i = 0; i < 2000; ++i)
        ASSERT_TRUE(backend.rebind(four, given(i % 2 ? KeyCombo(53, 0) : three)));
    time.advance(HotKeys::desktopQuietMs);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(events("hotkey-change-on-desktop-refused").size(), 1);
    EXPECT_EQ(backend.attempts.size(), before + 4);
}

} // namespace
