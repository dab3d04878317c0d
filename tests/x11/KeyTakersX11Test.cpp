// What answers the screenshot keys on a real X server (run under xvfb-run with QT_QPA_PLATFORM=xcb):
// another client plays the window manager, holding some of the keys and naming itself Openbox, with
// its bindings in the rc.xml of the private configuration folder. A look on a connection of its own
// tells the keys nobody holds from those held, and names who holds them; it lets every key go again.
#include "PrivateDesktop.h"
#include "RootKeyGrab.h"

#include "platform/KeyTakers.h"
#include "platform/X11Keys.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QSignalSpy>

#include <xcb/xcb.h>

#include <cstring>

namespace {

using Who = DesktopTraits::KeyTaker::Who;
const KeyCombo shiftPrint(105, KeyCombo::shift);
const KeyCombo print(105, 0);
const KeyCombo altPrint(105, KeyCombo::option);
const KeyCombo recorder(15, KeyCombo::control | KeyCombo::option | KeyCombo::shift);

class KeyTakersX11 : public PrivateDesktop {
protected:
    void SetUp() override {
        PrivateDesktop::SetUp();
        ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run this program under xvfb-run";
        m_session = {qgetenv("XDG_CURRENT_DESKTOP"), qgetenv("XDG_SESSION_TYPE")};
        qputenv("XDG_CURRENT_DESKTOP", "");
        qputenv("XDG_SESSION_TYPE", "x11");
        m_wm = xcb_connect(nullptr, nullptr);
        ASSERT_FALSE(xcb_connection_has_error(m_wm));
        m_root = X11Keys::rootWindow(m_wm);
    }
    void TearDown() override {
        if (m_wm) xcb_disconnect(m_wm); // lets its grabs and its window go
        qputenv("XDG_CURRENT_DESKTOP", m_session.first);
        qputenv("XDG_SESSION_TYPE", m_session.second);
        PrivateDesktop::TearDown();
    }

    // The window manager's client names itself as a window manager does.
    void nameWindowManager(const char* name) {
        const xcb_window_t window = xcb_generate_id(m_wm);
        xcb_create_window(m_wm, XCB_COPY_FROM_PARENT, window, m_root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        const xcb_atom_t utf8 = X11Keys::atom(m_wm, "UTF8_STRING");
        xcb_change_property(m_wm, XCB_PROP_MODE_REPLACE, window, X11Keys::atom(m_wm, "_NET_WM_NAME"), utf8, 8,
                            uint32_t(std::strlen(name)), name);
        xcb_change_property(m_wm, XCB_PROP_MODE_REPLACE, m_root, X11Keys::atom(m_wm, "_NET_SUPPORTING_WM_CHECK"),
                            XCB_ATOM_WINDOW, 32, 1, &window);
        free(xcb_get_input_focus_reply(m_wm, xcb_get_input_focus(m_wm), nullptr));
    }
    // Whether the window manager's client got a grab of `combo` (another client holds it when not).
    bool grab(const KeyCombo& combo) { return grabRootKey(m_wm, m_root, combo); }
    void ungrab(const KeyCombo& combo) {
        const quint8 keycode = X11Keys::keycode(m_wm, *X11Keys::keySym(combo.keyCode));
        xcb_ungrab_key(m_wm, keycode, m_root, X11Keys::modifiers(combo.modifiers));
        free(xcb_get_input_focus_reply(m_wm, xcb_get_input_focus(m_wm), nullptr));
    }
    // What a look finds, once it has reported (a look that finds what the last one did reports
    // nothing: the takers are read after a wait of its own then).
    QList<DesktopTraits::KeyTaker> look(const QList<KeyCombo>& keys, const QList<Who>& expected) {
        KeyTakers::shared().look(keys, {"flameshot"});
        const QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            const QList<DesktopTraits::KeyTaker> takers = KeyTakers::shared().takers();
            QList<Who> found;
            for (const DesktopTraits::KeyTaker& taker : takers) found << taker.who;
            if (found == expected) return takers;
        }
        return KeyTakers::shared().takers();
    }
    static QList<Who> whoOf(const QList<DesktopTraits::KeyTaker>& takers) {
        QList<Who> out;
        for (const DesktopTraits::KeyTaker& taker : takers) out << taker.who;
        return out;
    }

    xcb_connection_t* m_wm = nullptr;
    xcb_window_t m_root = 0;

private:
    std::pair<QByteArray, QByteArray> m_session;
};

TEST_F(KeyTakersX11, TellsTheKeysNobodyHoldsFromThoseTheWindowManagerGivesToAProgram) {
    // Openbox's stock bindings, and Alt+PrintScreen to a program routing takes over.
    ASSERT_TRUE(QDir().mkpath(config() + "/openbox"));
    ASSERT_TRUE(TestFiles::write(config() + "/openbox/rc.xml",
                                 "<openbox_config><keyboard>"
                                 "<keybind key=\"Print\"><action name=\"Execute\"><command>scrot</command></action></keybind>"
                                 "<keybind key=\"A-Print\"><action name=\"Execute\"><command>flameshot gui</command>"
                                 "</action></keybind>"
                                 "<keybind key=\"C-A-S-r\"><action name=\"Execute\"><command>scrot</command></action></keybind>"
                                 "</keyboard></openbox_config>"));
    install("flameshot");
    nameWindowManager("Openbox");
    ASSERT_TRUE(grab(print));
    ASSERT_TRUE(grab(altPrint));
    const QList<KeyCombo> keys = {shiftPrint, print, altPrint, recorder};
    const QList<Who> expected = {Who::nothing, Who::program, Who::caught, Who::nothing};
    const QList<DesktopTraits::KeyTaker> takers = look(keys, expected);
    ASSERT_EQ(whoOf(takers), expected);
    EXPECT_EQ(takers[1].name, "scrot");
    EXPECT_EQ(takers[1].combo, print);

    // The look let go of the keys it could grab: the window manager gets them.
    EXPECT_TRUE(grab(shiftPrint));
    EXPECT_TRUE(grab(recorder));
    ungrab(shiftPrint);
    ungrab(recorder);

    // PrintScreen let go: nothing answers it now, and the words that were drawn from the last look
    // are told to follow.
    QSignalSpy changed(&KeyTakers::shared(), &KeyTakers::changed);
    ungrab(print);
    EXPECT_EQ(whoOf(look(keys, {Who::nothing, Who::nothing, Who::caught, Who::nothing})),
              (QList<Who>{Who::nothing, Who::nothing, Who::caught, Who::nothing}));
    EXPECT_GE(changed.count(), 1);
}

// Openbox started with a file of its own that cannot be read: what it does with the keys it holds
// is not known, and those keys are not taken as caught.
TEST_F(KeyTakersX11, AKeyHeldByOpenboxWhoseFileCannotBeReadIsNotKnown) {
    ASSERT_TRUE(QDir().mkpath(config() + "/openbox"));
    ASSERT_TRUE(TestFiles::write(config() + "/openbox/rc.xml", "<openbox_config/>"));
    nameWindowManager("Openbox");
    const QByteArray missing = (config() + "/gone/rc.xml").toUtf8();
    xcb_change_property(m_wm, XCB_PROP_MODE_REPLACE, m_root, X11Keys::atom(m_wm, "_OB_CONFIG_FILE"),
                        X11Keys::atom(m_wm, "UTF8_STRING"), 8, uint32_t(missing.size()), missing.constData());
    ASSERT_TRUE(grab(print));
    const QList<Who> expected = {Who::unknown, Who::nothing};
    const QList<DesktopTraits::KeyTaker> takers = look({print, shiftPrint}, expected);
    ASSERT_EQ(whoOf(takers), expected);
    EXPECT_EQ(takers[0].name, "Openbox");
}

TEST_F(KeyTakersX11, AKeyHeldByAClientWhoseBindingsAreNotKnownCounts) {
    nameWindowManager("Fluxbox");
    ASSERT_TRUE(grab(print));
    const QList<Who> expected = {Who::caught, Who::nothing};
    EXPECT_EQ(whoOf(look({print, shiftPrint}, expected)), expected);
}

} // namespace
