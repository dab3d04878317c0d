// The card's key view: which key presses send, close or name a digit, and which go on.
#include "card/KeyCatcher.h"

#include <QApplication>
#include <QKeyEvent>

#include <gtest/gtest.h>

namespace {

using M = KeyCatcher::Meaning;
using R = KeyCatcher::Reading;

// Tests key handling at two levels. A table first feeds the static read() a key, its modifiers, a
// scan code and a platform flag, and compares the meaning and number that come back. Real key
// events then go to a catcher inside a window, where the callbacks record what was taken and the
// event's accepted flag tells whether the key went on. The last test covers keyboard focus when
// the window is shown.
TEST(KeyCatcher, ReadsEachKey) {
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        // Names the physical key. In the X11 rows the number row runs from 10 for 1 to 18 for 9,
        // so 13 arriving as $ reads as 4 (13 - 9).
        quint32 scanCode;
        // Whether scanCode counts as an X11 code. When false only the key decides: ! with code 10
        // goes on, while Key_1 with code 2 is still 1.
        bool x11;
        R expect;
    };
    // Modifiers weigh differently by key: Super or Ctrl leaves Return a send, but either of them,
    // or Alt, makes a digit go on. Shift does not.
    const Case cases[] = {
        {"Return", Qt::Key_Return, none, 36, true, {M::send}},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, 104, true, {M::send}},
        {"Super+Return still sends", Qt::Key_Return, Qt::MetaModifier, 36, true, {M::send}},
        {"Ctrl+Return still sends", Qt::Key_Return, Qt::ControlModifier, 36, true, {M::send}},
        {"Escape", Qt::Key_Escape, none, 9, true, {M::close}},
        {"Shift+Escape", Qt::Key_Escape, Qt::ShiftModifier, 9, true, {M::close}},
        {"1", Qt::Key_1, none, 10, true, {M::digit, 1}},
        {"6", Qt::Key_6, none, 15, true, {M::digit, 6}},
        {"7 is read; the card ignores it", Qt::Key_7, none, 16, true, {M::digit, 7}},
        {"9", Qt::Key_9, none, 18, true, {M::digit, 9}},
        {"0 goes on", Qt::Key_0, none, 19, true, {}},
        {"a letter goes on", Qt::Key_A, none, 38, true, {}},
        {"Super+1 goes on", Qt::Key_1, Qt::MetaModifier, 10, true, {}},
        {"Alt+1 goes on", Qt::Key_1, Qt::AltModifier, 10, true, {}},
        {"Ctrl+1 goes on", Qt::Key_1, Qt::ControlModifier, 10, true, {}},
        {"Shift+1 arriving as ! on X11", Qt::Key_Exclam, Qt::ShiftModifier, 10, true, {M::digit, 1}},
        {"Shift+4 arriving as $ on X11", Qt::Key_Dollar, Qt::ShiftModifier, 13, true, {M::digit, 4}},
        {"Ctrl+Shift+2 arriving as @ goes on",
         Qt::Key_At,
         Qt::ShiftModifier | Qt::ControlModifier,
         11,
         true,
         {}},
        {"a number row typing & (AZERTY) is still 1", Qt::Key_Ampersand, none, 10, true, {M::digit, 1}},
        {"keypad 3 with Num Lock", Qt::Key_3, Qt::KeypadModifier, 89, true, {M::digit, 3}},
        {"keypad 1 without Num Lock (End)", Qt::Key_End, Qt::KeypadModifier, 87, true, {M::digit, 1}},
        {"keypad 8 without Num Lock (Up)", Qt::Key_Up, Qt::KeypadModifier, 80, true, {M::digit, 8}},
        {"keypad 0 goes on", Qt::Key_0, Qt::KeypadModifier, 90, true, {}},
        {"Shift+1 elsewhere: key codes are not X11's", Qt::Key_Exclam, Qt::ShiftModifier, 10, false, {}},
        {"1 elsewhere", Qt::Key_1, none, 2, false, {M::digit, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const R got = KeyCatcher::read(c.key, c.modifiers, c.scanCode, c.x11);
        EXPECT_EQ(int(got.meaning), int(c.expect.meaning));
        // Checked for non-digits too, so their number must stay at its default.
        EXPECT_EQ(got.number, c.expect.number);
    }
}

TEST(KeyCatcher, CallsItsCallbacksAndPassesOtherKeysOn) {
    QWidget window;
    // The window owns and deletes the catcher. By then calls is already destroyed, so the
    // callbacks must not run during teardown.
    auto* catcher = new KeyCatcher(&window);
    QStringList calls;
    catcher->onReturn = [&] { calls << "return"; };
    catcher->onEscape = [&] { calls << "escape"; };
    catcher->onDigit = [&](int n) { calls << QString::number(n); };
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        bool accepted;
    };
    const Case cases[] = {
        {Qt::Key_Return, Qt::NoModifier, "\r", true}, {Qt::Key_Escape, Qt::NoModifier, "\x1b", true},
        {Qt::Key_3, Qt::NoModifier, "3", true},       {Qt::Key_A, Qt::NoModifier, "a", false},
        {Qt::Key_3, Qt::MetaModifier, "3", false},
    };
    for (const Case& c : cases) {
        // This constructor leaves the scan code 0, so 3 has to be recognised from its key alone.
        QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers, c.text);
        QApplication::sendEvent(catcher, &event);
        // Qt offers an ignored key to the parent next, so false means that neither the catcher nor
        // the window took it.
        EXPECT_EQ(event.isAccepted(), c.accepted) << c.key;
    }
    EXPECT_EQ(calls, (QStringList{"return", "escape", "3"}));

    // Without callbacks the keys are still taken.
    KeyCatcher bare;
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&bare, &escape);
    EXPECT_TRUE(escape.isAccepted());
}

TEST(KeyCatcher, TakesTheFocusWhenShown) {
    QWidget window;
    auto* other = new QWidget(&window);
    // A rival that can take focus and was created first, so the catcher cannot win merely by being
    // the sole candidate.
    other->setFocusPolicy(Qt::StrongFocus);
    auto* catcher = new KeyCatcher(&window);
    window.show();
    QApplication::setActiveWindow(&window);
    // Asks for the window's own focus child, which is remembered even while the window is not
    // active.
    EXPECT_EQ(window.focusWidget(), catcher);
    (void)other;
}

} // namespace
