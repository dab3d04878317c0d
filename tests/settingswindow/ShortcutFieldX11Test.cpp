// The shortcut field on a real X display (1024 × 600 under xvfb-run, QT_QPA_PLATFORM=xcb), beside
// another client that plays the window manager and holds PrintScreen and Alt+PrintScreen for a
// screenshot program, as Openbox's stock bindings do. While the field listens it holds the keyboard:
// the keys come to it, not to the window manager, and it says whose they are.
#include "RootKeyGrab.h"
#include "TestEnv.h"

#include "deck/KeySentence.h"
#include "model/HotKeys.h"
#include "settings/ShortcutField.h"
#include "platform/X11Keys.h"

#include <QGuiApplication>
#include <QTest>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <gtest/gtest.h>

namespace {

const KeyCombo print(105, 0), altPrint(105, KeyCombo::option);

class ShortcutFieldX11 : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run this program under xvfb-run";
        m_wm = xcb_connect(nullptr, nullptr);
        ASSERT_FALSE(xcb_connection_has_error(m_wm));
        m_root = X11Keys::rootWindow(m_wm);
        ASSERT_TRUE(grab(print));
        ASSERT_TRUE(grab(altPrint));
    }
    void TearDown() override {
        if (m_wm) xcb_disconnect(m_wm);
    }
    bool grab(const KeyCombo& combo) { return grabRootKey(m_wm, m_root, combo); }
    // A key going down or up on the keyboard itself (XTest), `symbol` being an X key symbol.
    void key(quint32 symbol, bool down) {
        const quint8 keycode = X11Keys::keycode(m_wm, symbol);
        ASSERT_NE(keycode, 0);
        xcb_test_fake_input(m_wm, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                            0);
        xcb_flush(m_wm);
    }
    // The key presses the window manager's client got so far.
    int windowManagerPresses() {
        free(xcb_get_input_focus_reply(m_wm, xcb_get_input_focus(m_wm), nullptr)); // the server has caught up
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_wm)) {
            if ((event->response_type & 0x7f) == XCB_KEY_PRESS) ++m_presses;
            free(event);
        }
        return m_presses;
    }

    xcb_connection_t* m_wm = nullptr;
    xcb_window_t m_root = 0;
    int m_presses = 0;
};

TEST_F(ShortcutFieldX11, KeysTheWindowManagerHoldsComeToTheFieldAndAreNamedAsItsOwn) {
    constexpr quint32 printSym = 0xff61, altSym = 0xffe9;
    using T = DesktopTraits::KeyTaker;
    std::optional<KeyCombo> stored;
    ShortcutListener::Services s;
    s.settings = [] { return AppSettings(); };
    // The real test of the display: another client's grab.
    s.whyTaken = [](const KeyCombo& combo) { return HotKeys::whyTaken(combo); };
    s.systemKeys = [] {
        ShortcutListener::SystemKeys keys;
        keys.takers = {T{print, T::Who::program, "scrot"}, T{altPrint, T::Who::program, "scrot"}};
        return keys;
    };
    ShortcutField field([&] { return stored; }, [&](std::optional<KeyCombo> c) { stored = c; }, s);
    field.show();
    field.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&field));

    // Without the field listening, PrintScreen is the window manager's.
    key(printSym, true);
    key(printSym, false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return windowManagerPresses() == 1; }));

    field.start();
    ASSERT_TRUE(field.listener().listening());
    key(printSym, true);
    key(printSym, false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return field.listener().refusal().has_value(); }));
    EXPECT_EQ(field.listener().refusal(),
              "[[PrintScreen]] belongs to the window manager, which runs scrot with it. Choose other keys.");
    EXPECT_EQ(field.refusalLine()->accessibleName(),
              "PrintScreen belongs to the window manager, which runs scrot with it. Choose other keys.");
    // At a person's pace: Alt down, PrintScreen, Alt up.
    key(altSym, true);
    key(printSym, true);
    key(printSym, false);
    key(altSym, false);
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return field.listener().refusal() ==
               "[[\u2325PrintScreen]] belongs to the window manager, which runs scrot with it. Choose other keys.";
    })) << field.listener().refusal().value_or("").toStdString();
    EXPECT_EQ(windowManagerPresses(), 1) << "the window manager got nothing while the field listened";
    EXPECT_TRUE(field.listener().listening());
    EXPECT_EQ(stored, std::nullopt);

    // Listening ended: the keyboard is the window manager's again, once the server has the
    // application's letting go of it.
    field.listener().stop();
    xcb_connection_t* own = X11Keys::connection();
    ASSERT_NE(own, nullptr);
    free(xcb_get_input_focus_reply(own, xcb_get_input_focus(own), nullptr));
    key(printSym, true);
    key(printSym, false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return windowManagerPresses() == 2; }));
}

} // namespace
