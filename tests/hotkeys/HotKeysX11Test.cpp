// Global shortcuts and the paste key against a real X server (run under xvfb-run with
// QT_QPA_PLATFORM=xcb). Key presses come through XTest on a second connection, which also plays
// the other X client that holds keys.
#include "TestEnv.h"

#include "platform/HotKeyBackend.h"
#include "platform/KeyPoster.h"
#include "model/HotKeys.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <functional>

namespace {

constexpr int generousMs = 60000;

// X key symbols.
constexpr quint32 xkControlL = 0xffe3, xkAltL = 0xffe9, xkSuperL = 0xffeb, xkShiftL = 0xffe1,
                  xkNumLock = 0xff7f, xkCapsLock = 0xffe5, xkV = 0x76, xk1 = 0x31;

const KeyCombo pasteKeys(9, KeyCombo::control | KeyCombo::option | KeyCombo::command); // Ctrl+Alt+Super+V
const KeyCombo selectionKeys(18, KeyCombo::shift | KeyCombo::command);                 // Shift+Super+1

// Another X client: its own connection to the display.
class OtherClient {
public:
    OtherClient() : m_c(xcb_connect(nullptr, nullptr)) {
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        m_symbols = xcb_key_symbols_alloc(m_c);
    }
    ~OtherClient() {
        xcb_key_symbols_free(m_symbols);
        xcb_disconnect(m_c);
    }
    bool ok() const { return !xcb_connection_has_error(m_c); }

    xcb_keycode_t code(quint32 sym) {
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(m_symbols, sym);
        const xcb_keycode_t found = codes ? codes[0] : 0;
        std::free(codes);
        return found;
    }
    void key(quint8 type, quint32 sym) {
        xcb_test_fake_input(m_c, type, code(sym), XCB_CURRENT_TIME, m_root, 0, 0, 0);
    }
    void down(quint32 sym) { key(XCB_KEY_PRESS, sym); }
    void up(quint32 sym) { key(XCB_KEY_RELEASE, sym); }
    // Presses the keys in order and releases them in reverse order.
    void chord(const QList<quint32>& syms) {
        for (quint32 sym : syms)
            down(sym);
        for (auto it = syms.rbegin(); it != syms.rend(); ++it)
            up(*it);
        sync();
    }
    // Whether this client can grab the key with exactly these X modifiers; the grab is kept.
    bool grab(quint32 sym, quint16 modifiers) {
        xcb_generic_error_t* error =
            xcb_request_check(m_c, xcb_grab_key_checked(m_c, 1, m_root, modifiers, code(sym),
                                                        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        std::free(error);
        return !error;
    }
    void ungrabAll() {
        xcb_ungrab_key(m_c, XCB_GRAB_ANY, m_root, XCB_MOD_MASK_ANY);
        sync();
    }
    // The keyboard's modifier and lock state now.
    quint16 state() {
        xcb_query_pointer_reply_t* reply =
            xcb_query_pointer_reply(m_c, xcb_query_pointer(m_c, m_root), nullptr);
        const quint16 mask = reply ? reply->mask : 0;
        std::free(reply);
        return mask;
    }
    xcb_window_t root() const { return m_root; }
    // Gives the keyboard's focus to `window`.
    void focus(xcb_window_t window) {
        xcb_set_input_focus(m_c, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        sync();
    }
    void sync() { std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr)); }

private:
    xcb_connection_t* m_c;
    xcb_window_t m_root = 0;
    xcb_key_symbols_t* m_symbols = nullptr;
};

class HotKeysX11Test : public TempFolders {
protected:
    void SetUp() override {
        TempFolders::SetUp();
        ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run this program under xvfb-run";
        ASSERT_TRUE(other.ok());
        hotKeys = std::make_unique<HotKeys>(HotKeys::Actions{
            [this] { ++pastes; }, [this](Capture::Mode mode) { captures.append(mode.rawValue()); }});
    }
    void TearDown() override {
        hotKeys.reset();
        other.ungrabAll();
        TempFolders::TearDown();
    }

    static AppSettings pasteAndSelection() {
        AppSettings settings;
        settings.pasteOtherEnabled = true;
        settings.pasteOtherKeys = pasteKeys;
        settings.captureSelectionKeys = selectionKeys;
        return settings;
    }

    // Processes events until `done` holds.
    static bool waitFor(const std::function<bool()>& done) {
        const QDeadlineTimer deadline(generousMs);
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }
    // Presses the selection shortcut and waits for it. X delivers events in order, so every press
    // posted before it has been handled once it arrives.
    void settle() {
        const qsizetype before = captures.size();
        other.chord({xkShiftL, xkSuperL, xk1});
        ASSERT_TRUE(waitFor([&] { return captures.size() > before; }))
            << "the selection shortcut never arrived";
    }

    OtherClient other;
    std::unique_ptr<HotKeys> hotKeys;
    int pastes = 0;
    QStringList captures;
};

TEST_F(HotKeysX11Test, APressRunsItsActionOnceEvenWhileTheKeyRepeats) {
    hotKeys->apply(pasteAndSelection());
    ASSERT_NE(hotKeys->otherKey(), nullptr);
    ASSERT_NE(hotKeys->key(Capture::Mode::selection), nullptr);

    other.chord({xkControlL, xkAltL, xkSuperL, xkV});
    settle();
    EXPECT_EQ(pastes, 1);

    EXPECT_EQ(captures, QStringList{"selection"});

    // The key held down. XTest does not repeat keys, so the events of a repeating key come
    // straight to the event filter, as the server sends them: more presses while the key is down
    // (detectable auto-repeat), or release-press pairs with one time stamp.
    auto* backend = dynamic_cast<X11HotKeyBackend*>(&HotKeyBackend::system());
    ASSERT_NE(backend, nullptr);
    const quint16 state =
        XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4 | XCB_MOD_MASK_2; // Num Lock on
    auto send = [&](quint8 type, xcb_timestamp_t time) {
        xcb_key_press_event_t event{};
        event.response_type = type;
        event.detail = other.code(xkV);
        event.time = time;
        event.root = event.event = other.root();
        event.state = state;
        return backend->nativeEventFilter("xcb_generic_event_t", &event, nullptr);
    };
    EXPECT_TRUE(send(XCB_KEY_PRESS, 1000));
    EXPECT_TRUE(send(XCB_KEY_PRESS, 1030));
    EXPECT_TRUE(send(XCB_KEY_PRESS, 1060));
    EXPECT_EQ(pastes, 2);
    EXPECT_TRUE(send(XCB_KEY_RELEASE, 1090));
    EXPECT_TRUE(send(XCB_KEY_PRESS, 1090));
    EXPECT_TRUE(send(XCB_KEY_RELEASE, 1120));
    EXPECT_TRUE(send(XCB_KEY_PRESS, 1120));
    EXPECT_TRUE(send(XCB_KEY_RELEASE, 1150));
    // The backend asks the server for detectable auto-repeat: then a release and a press with one
    // time stamp are two real presses (quickly made, or posted by a program); without it they are
    // the server's auto-repeat.
    const int pairs = backend->detectableRepeat() ? 2 : 0;
    EXPECT_EQ(pastes, 2 + pairs);
    // Pressed again after letting go: runs again.
    EXPECT_TRUE(send(XCB_KEY_PRESS, 1400));
    EXPECT_TRUE(send(XCB_KEY_RELEASE, 1450));
    EXPECT_EQ(pastes, 3 + pairs);
}

// Every press of a shortcut runs it, however quickly the presses follow one another (XTest stamps
// a release and the next press with the same server time) and whether the keyboard's focus is on
// another program's window or on one of this application's own (where X reports the keys to that
// window rather than to the grab's root).
TEST_F(HotKeysX11Test, EveryOneOfTenPressesRunsTheShortcut) {
    hotKeys->apply(pasteAndSelection());
    auto* backend = dynamic_cast<X11HotKeyBackend*>(&HotKeyBackend::system());
    ASSERT_NE(backend, nullptr);
    EXPECT_TRUE(backend->detectableRepeat()) << "the server (Xvfb) has XKB";
    ASSERT_NE(hotKeys->key(Capture::Mode::selection), nullptr);
    QWindow own;
    own.setGeometry(0, 0, 200, 200);
    for (const bool ownWindowFocused : {false, true}) {
        SCOPED_TRACE(ownWindowFocused);
        captures.clear();
        pastes = 0;
        if (ownWindowFocused) {
            own.show();
            ASSERT_TRUE(waitFor([&] { return own.isExposed(); }));
            other.focus(xcb_window_t(own.winId()));
        }
        for (int i = 0; i < 10; ++i) {
            other.down(xkShiftL);
            other.down(xkSuperL);
            other.down(xk1);
            other.up(xk1);
            other.up(xkSuperL);
            other.up(xkShiftL);
        }
        other.chord({xkControlL, xkAltL, xkSuperL, xkV});
        ASSERT_TRUE(waitFor([&] { return pastes == 1; })) << "the paste shortcut never arrived";
        EXPECT_EQ(captures.size(), 10);
    }
}

TEST_F(HotKeysX11Test, NumLockAndCapsLockDoNotStopAShortcut) {
    hotKeys->apply(pasteAndSelection());
    const QList<QList<quint32>> locks = {{xkNumLock}, {xkCapsLock}, {xkNumLock, xkCapsLock}};
    int expected = 0;
    for (const QList<quint32>& lock : locks) {
        SCOPED_TRACE(lock.size());
        const quint16 before = other.state();
        for (quint32 sym : lock)
            other.chord({sym});
        ASSERT_NE(other.state(), before) << "the lock did not switch on";

        other.chord({xkControlL, xkAltL, xkSuperL, xkV});
        settle();
        EXPECT_EQ(pastes, ++expected);

        for (quint32 sym : lock)
            other.chord({sym});
        EXPECT_EQ(other.state(), before);
    }
}

TEST_F(HotKeysX11Test, ACombinationAnotherClientHoldsIsRefused) {
    // The other client holds the plain combination, or only its Num Lock variant: either way the
    // shortcut would not work everywhere, so it is refused as a whole.
    const quint16 pasteX = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
    for (const quint16 lock : {quint16(0), quint16(XCB_MOD_MASK_2)}) {
        SCOPED_TRACE(lock);
        ASSERT_TRUE(other.grab(xkV, pasteX | lock));
        hotKeys->apply(pasteAndSelection());
        EXPECT_TRUE(hotKeys->pasteOtherRefused());
        EXPECT_EQ(hotKeys->otherKey(), nullptr);
        EXPECT_FALSE(HotKeys::isFree(pasteKeys));

        // The other shortcut works all the same.
        settle();
        EXPECT_EQ(pastes, 0);

        // Nothing of the refused combination stays grabbed by us: once the other client lets go,
        // it can be taken again.
        other.ungrabAll();
        EXPECT_TRUE(HotKeys::isFree(pasteKeys));
        EXPECT_TRUE(other.grab(xkV, pasteX));
        other.ungrabAll();
    }
    EXPECT_EQ(events("hotkey-refused").size(), 2);
}

TEST_F(HotKeysX11Test, IsFreeOnAHeldCombinationAnswersFalseAndTheGrabSurvives) {
    const quint16 pasteX = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
    EXPECT_TRUE(HotKeys::isFree(pasteKeys));
    EXPECT_TRUE(other.grab(xkV, pasteX)) << "isFree left a grab behind";
    other.ungrabAll();

    hotKeys->apply(pasteAndSelection());
    EXPECT_FALSE(HotKeys::isFree(pasteKeys));
    EXPECT_FALSE(other.grab(xkV, pasteX)) << "the application's grab is gone";

    other.chord({xkControlL, xkAltL, xkSuperL, xkV});
    settle();
    EXPECT_EQ(pastes, 1);
}

// While a shortcut box listens, the set lets its keys go, so that they reach the box instead of
// running; afterwards it holds them again, and refusals are not recorded twice.
TEST_F(HotKeysX11Test, ASuspendedSetLetsItsKeysGoUntilItResumes) {
    const quint16 pasteX = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
    AppSettings settings = pasteAndSelection();
    settings.captureWindowKeys = KeyCombo(19, KeyCombo::shift | KeyCombo::command); // Shift+Super+2
    constexpr quint32 xk2 = 0x32;
    ASSERT_TRUE(other.grab(xk2, XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_4)); // another client holds it
    hotKeys->apply(settings);
    ASSERT_NE(hotKeys->otherKey(), nullptr);
    EXPECT_EQ(hotKeys->refused(), QList<Capture::Mode>{Capture::Mode::window});
    EXPECT_EQ(events("hotkey-refused").size(), 1);

    hotKeys->suspend();
    hotKeys->suspend(); // a second box: counted
    EXPECT_TRUE(hotKeys->suspended());
    EXPECT_EQ(hotKeys->otherKey(), nullptr);
    EXPECT_EQ(hotKeys->key(Capture::Mode::selection), nullptr);
    EXPECT_EQ(hotKeys->refused(), QList<Capture::Mode>{Capture::Mode::window}) << "the page keeps its line";
    EXPECT_TRUE(other.grab(xkV, pasteX)) << "the paste keys are free while suspended";
    other.ungrabAll();
    ASSERT_TRUE(other.grab(xk2, XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_4));
    other.chord({xkControlL, xkAltL, xkSuperL, xkV});
    other.chord({xkShiftL, xkSuperL, xk1});
    // Settings applied meanwhile are taken at the end.
    settings.pasteOtherEnabled = false;
    hotKeys->apply(settings);
    EXPECT_EQ(hotKeys->otherKey(), nullptr);
    hotKeys->resume();
    EXPECT_TRUE(hotKeys->suspended());
    EXPECT_EQ(hotKeys->key(Capture::Mode::selection), nullptr);

    hotKeys->resume();
    EXPECT_FALSE(hotKeys->suspended());
    ASSERT_NE(hotKeys->key(Capture::Mode::selection), nullptr);
    EXPECT_EQ(hotKeys->otherKey(), nullptr) << "the settings applied while suspended hold";
    settle();
    EXPECT_EQ(captures, QStringList{"selection"}) << "nothing ran while suspended";
    EXPECT_EQ(pastes, 0);
    EXPECT_EQ(hotKeys->refused(), QList<Capture::Mode>{Capture::Mode::window});
    EXPECT_EQ(events("hotkey-refused").size(), 1);
    hotKeys->resume(); // one too many changes nothing
    EXPECT_FALSE(hotKeys->suspended());
}

TEST_F(HotKeysX11Test, ThePasteKeyGoesOutWithoutTheModifiersStillHeld) {
    KeyPoster& poster = KeyPoster::system();
    ASSERT_TRUE(poster.isTrusted());

    // Control-V as a shortcut of its own shows what the posted keys amount to.
    int controlV = 0;
    HotKeys watcher({[&] { ++controlV; }, {}});
    AppSettings settings;
    settings.pasteOtherKeys = KeyCombo(9, KeyCombo::control);
    watcher.apply(settings);
    hotKeys->apply(pasteAndSelection());
    ASSERT_NE(watcher.otherKey(), nullptr);

    // The user still holds the keys of the paste-the-other-form shortcut.
    other.down(xkControlL);
    other.down(xkAltL);
    other.down(xkSuperL);
    other.sync();
    ASSERT_TRUE(poster.postPaste());
    settle();
    EXPECT_EQ(controlV, 1);
    EXPECT_EQ(pastes, 0);
    EXPECT_EQ(other.state() & (XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4), 0);
}

} // namespace
