#pragma once

// A real X system tray on the test's display (Debian's trayer, at the top right edge), and the
// user's hands on it through XTest: a right click on an embedded icon, keys in the menu it opens.
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>

class SystemTray {
public:
    SystemTray() {
        m_connection = xcb_connect(nullptr, nullptr);
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        m_symbols = xcb_key_symbols_alloc(m_connection);
        m_trayAtom = atom("_NET_SYSTEM_TRAY_S0");
    }
    ~SystemTray() {
        if (m_trayer.state() != QProcess::NotRunning) {
            m_trayer.terminate();
            if (!m_trayer.waitForFinished(10000)) m_trayer.kill();
            m_trayer.waitForFinished(10000);
        }
        xcb_key_symbols_free(m_symbols);
        xcb_disconnect(m_connection);
    }

    // Starts trayer; true once it owns the screen's system-tray selection.
    bool start() {
        if (xcb_connection_has_error(m_connection)) return false;
        m_trayer.setProgram(QStringLiteral("trayer"));
        m_trayer.setArguments({"--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                               "24", "--SetDockType", "false", "--SetPartialStrut", "false"});
        m_trayer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_trayer.start();
        if (!m_trayer.waitForStarted(20000)) return false;
        return until([this] { return owner() != XCB_NONE; });
    }

    // The window of an icon that the tray embeds and whose class is `instance`, once there is one.
    std::optional<xcb_window_t> icon(const char* instance, int ms = 60000) {
        std::optional<xcb_window_t> found;
        until([&] { return (found = embedded(instance)).has_value(); }, ms);
        return found;
    }

    // A right click on the middle of `window`.
    void rightClick(xcb_window_t window) {
        auto* geometry =
            xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr);
        auto* at = xcb_translate_coordinates_reply(
            m_connection, xcb_translate_coordinates(m_connection, window, m_root, 0, 0), nullptr);
        const int x = at->dst_x + geometry->width / 2;
        const int y = at->dst_y + geometry->height / 2;
        free(geometry);
        free(at);
        xcb_test_fake_input(m_connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root, int16_t(x),
                            int16_t(y), 0);
        sync();
        fake(XCB_BUTTON_PRESS, 3);
        fake(XCB_BUTTON_RELEASE, 3);
    }

    // True once a menu (an unmanaged top-level window) of class `instance` shows.
    bool menuShown(const char* instance, int ms = 30000) {
        return until([&] { return popup(instance); }, ms);
    }

    void key(xcb_keysym_t symbol) {
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(m_symbols, symbol);
        if (!codes) return;
        fake(XCB_KEY_PRESS, codes[0]);
        fake(XCB_KEY_RELEASE, codes[0]);
        free(codes);
    }

private:
    static bool until(const std::function<bool()>& done, int ms = 30000) {
        QDeadlineTimer deadline(ms);
        while (!done()) {
            if (deadline.hasExpired()) return false;
            QThread::msleep(50);
        }
        return true;
    }
    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : XCB_NONE;
        free(reply);
        return value;
    }
    xcb_window_t owner() {
        auto* reply = xcb_get_selection_owner_reply(
            m_connection, xcb_get_selection_owner(m_connection, m_trayAtom), nullptr);
        const xcb_window_t window = reply ? reply->owner : XCB_NONE;
        free(reply);
        return window;
    }
    QList<xcb_window_t> children(xcb_window_t window) {
        QList<xcb_window_t> out;
        auto* tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr);
        if (!tree) return out;
        const xcb_window_t* list = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
            out << list[i];
        free(tree);
        return out;
    }
    // The instance part of WM_CLASS.
    QByteArray instanceOf(xcb_window_t window) {
        auto* reply = xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64), nullptr);
        QByteArray value;
        if (reply)
            value = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                               xcb_get_property_value_length(reply));
        free(reply);
        return value.left(value.indexOf('\0'));
    }
    bool viewable(xcb_window_t window, bool* overrideRedirect = nullptr) {
        auto* reply = xcb_get_window_attributes_reply(
            m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
        const bool shown = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        if (overrideRedirect) *overrideRedirect = reply && reply->override_redirect;
        free(reply);
        return shown;
    }
    // A viewable window of class `instance` below a top-level window (not the root's child itself).
    std::optional<xcb_window_t> embedded(const char* instance) {
        for (xcb_window_t top : children(m_root)) {
            QList<xcb_window_t> below = children(top);
            while (!below.isEmpty()) {
                const xcb_window_t window = below.takeFirst();
                if (instanceOf(window) == instance && viewable(window)) return window;
                below << children(window);
            }
        }
        return std::nullopt;
    }
    bool popup(const char* instance) {
        for (xcb_window_t top : children(m_root)) {
            bool unmanaged = false;
            if (viewable(top, &unmanaged) && unmanaged && instanceOf(top) == instance) return true;
        }
        return false;
    }
    void fake(uint8_t type, uint8_t detail) {
        xcb_test_fake_input(m_connection, type, detail, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        sync();
    }
    void sync() { free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }

    QProcess m_trayer;
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    xcb_key_symbols_t* m_symbols = nullptr;
    xcb_atom_t m_trayAtom = XCB_NONE;
};
