#pragma once

// A real X system tray on the test's display (Debian's trayer, at the top right edge), and the
// user's hands on it through XTest: clicks on an embedded icon and in the menu it opens, keys there.
#include <QDeadlineTimer>
#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QRect>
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
        stop();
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

    // Ends trayer; true once the system-tray selection has no owner.
    bool stop() {
        if (m_trayer.state() != QProcess::NotRunning) {
            m_trayer.terminate();
            if (!m_trayer.waitForFinished(10000)) m_trayer.kill();
            m_trayer.waitForFinished(10000);
        }
        return until([this] { return owner() == XCB_NONE; });
    }

    // The window of an icon that the tray embeds and whose class is `instance`, once there is one.
    std::optional<xcb_window_t> icon(const char* instance, int ms = 60000) {
        std::optional<xcb_window_t> found;
        until([&] { return (found = embedded(instance)).has_value(); }, ms);
        return found;
    }

    // A right click on the middle of `window`.
    void rightClick(xcb_window_t window) { click(window, 3); }
    // A click of `button` (1 the left one) on the middle of `window`.
    void click(xcb_window_t window, uint8_t button) { clickAt(geometry(window).center(), button); }
    // The pointer to a point of the screen.
    void moveTo(QPoint at) {
        xcb_test_fake_input(m_connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root, int16_t(at.x()),
                            int16_t(at.y()), 0);
        sync();
    }
    // A click at a point of the screen.
    void clickAt(QPoint at, uint8_t button = 1) {
        moveTo(at);
        fake(XCB_BUTTON_PRESS, button);
        fake(XCB_BUTTON_RELEASE, button);
    }
    // Where `window` is on the screen.
    QRect geometry(xcb_window_t window) {
        auto* size = xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr);
        auto* at = xcb_translate_coordinates_reply(
            m_connection, xcb_translate_coordinates(m_connection, window, m_root, 0, 0), nullptr);
        const QRect rect = size && at ? QRect(at->dst_x, at->dst_y, size->width, size->height) : QRect();
        free(size);
        free(at);
        return rect;
    }
    // What `window` shows now.
    QImage picture(xcb_window_t window) {
        const QRect rect = geometry(window);
        auto* reply = xcb_get_image_reply(m_connection,
                                          xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                                                        uint16_t(rect.width()), uint16_t(rect.height()), ~0u),
                                          nullptr);
        QImage image;
        if (reply && reply->depth >= 24)
            image = QImage(xcb_get_image_data(reply), rect.width(), rect.height(), rect.width() * 4,
                           QImage::Format_RGB32)
                        .copy();
        free(reply);
        return image;
    }
    // The shown menu (an unmanaged top-level window, a tool tip too) of class `instance`, if one shows.
    std::optional<xcb_window_t> menu(const char* instance) {
        for (xcb_window_t top : children(m_root)) {
            bool unmanaged = false;
            if (viewable(top, &unmanaged) && unmanaged && instanceOf(top) == instance) return top;
        }
        return std::nullopt;
    }
    // True once no menu of class `instance` shows.
    bool menuGone(const char* instance, int ms = 30000) {
        return until([&] { return !menu(instance).has_value(); }, ms);
    }
    // Types lower-case letters.
    void type(const char* letters) {
        for (const char* c = letters; *c; ++c)
            key(xcb_keysym_t(*c));
    }

    // True once a menu (an unmanaged top-level window) of class `instance` shows and holds the
    // keyboard, so that keys reach it.
    bool menuShown(const char* instance, int ms = 30000) {
        return until([&] { return popup(instance) && keyboardHeld(); }, ms);
    }
    // Clicks `icon` until its menu shows with the keyboard: the tray may still be moving the icon
    // into place when it first appears, so a click can land where it just was.
    bool openMenu(xcb_window_t icon, const char* instance, uint8_t button = 1) {
        for (int attempt = 0; attempt < 4; ++attempt) {
            click(icon, button);
            if (menuShown(instance, 7500)) return true;
        }
        return false;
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
    bool popup(const char* instance) { return menu(instance).has_value(); }
    // Whether another client holds the keyboard: our own grab is refused then.
    bool keyboardHeld() {
        auto* reply = xcb_grab_keyboard_reply(m_connection,
                                              xcb_grab_keyboard(m_connection, 0, m_root, XCB_CURRENT_TIME,
                                                                XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                              nullptr);
        const bool held = reply && reply->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
        if (reply && reply->status == XCB_GRAB_STATUS_SUCCESS)
            xcb_ungrab_keyboard(m_connection, XCB_CURRENT_TIME);
        free(reply);
        sync();
        return held;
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
