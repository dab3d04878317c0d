#include "platform/KeyPoster.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QList>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <cstdlib>

namespace {

constexpr quint32 xkControlL = 0xffe3, xkV = 0x76;

xcb_connection_t* connection() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) return nullptr;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

bool hasXTest(xcb_connection_t* c) {
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_test_id);
    return extension && extension->present;
}

xcb_window_t rootOf(xcb_connection_t* c) {
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    return screens.rem ? screens.data->root : XCB_NONE;
}

// The key codes of the modifier keys that are down now: Shift, Control and Mod1 to Mod5. The keys
// of Caps Lock (the Lock modifier) are left out: releasing them changes nothing.
QList<xcb_keycode_t> heldModifierKeys(xcb_connection_t* c) {
    QList<xcb_keycode_t> held;
    xcb_get_modifier_mapping_reply_t* mapping =
        xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr);
    xcb_query_keymap_reply_t* keymap = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr);
    if (mapping && keymap) {
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mapping);
        const int perModifier = mapping->keycodes_per_modifier;
        for (int modifier = 0; modifier < 8; ++modifier) {
            if (modifier == XCB_MAP_INDEX_LOCK) continue;
            for (int i = 0; i < perModifier; ++i) {
                const xcb_keycode_t code = codes[modifier * perModifier + i];
                if (code && (keymap->keys[code / 8] & (1 << (code % 8))) && !held.contains(code))
                    held.append(code);
            }
        }
    }
    std::free(mapping);
    std::free(keymap);
    return held;
}

} // namespace

KeyPoster& KeyPoster::system() {
    static XTestKeyPoster poster;
    return poster;
}

bool XTestKeyPoster::isTrusted() {
    xcb_connection_t* c = connection();
    return c && hasXTest(c);
}

bool XTestKeyPoster::postPaste() {
    xcb_connection_t* c = connection();
    if (!c || !hasXTest(c)) return false;
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(c);
    if (!symbols) return false;
    auto first = [symbols](quint32 sym) -> xcb_keycode_t {
        xcb_keycode_t found = 0;
        if (xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, sym)) {
            found = codes[0] == XCB_NO_SYMBOL ? 0 : codes[0];
            std::free(codes);
        }
        return found;
    };
    const xcb_keycode_t control = first(xkControlL);
    const xcb_keycode_t v = first(xkV);
    xcb_key_symbols_free(symbols);
    if (!control || !v) return false;

    const xcb_window_t root = rootOf(c);
    auto post = [c, root](quint8 type, xcb_keycode_t code) {
        xcb_test_fake_input(c, type, code, XCB_CURRENT_TIME, root, 0, 0, 0);
    };
    for (xcb_keycode_t code : heldModifierKeys(c)) post(XCB_KEY_RELEASE, code);
    post(XCB_KEY_PRESS, control);
    post(XCB_KEY_PRESS, v);
    post(XCB_KEY_RELEASE, v);
    post(XCB_KEY_RELEASE, control);
    xcb_flush(c);
    return true;
}
