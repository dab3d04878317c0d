/*
 * Sends Control-V into the X session as made-up key events, and tells when such a key would not
 * arrive. Both rest on the connection and key look-ups of X11Keys, and nothing is kept between
 * calls. postPaste checks for XTest itself, so it needs no earlier isTrusted; unreachable is a
 * separate question that postPaste does not ask.
 */
#include "platform/KeyPoster.h"

#include "platform/DisplayPlatform.h"
#include "platform/X11Keys.h"

#include <QList>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>

namespace {

// Key symbols, not key codes: which code carries a symbol depends on the keyboard mapping, so
// postPaste looks it up at each call.
constexpr quint32 xkControlL = 0xffe3, xkV = 0x76;

bool hasXTest(xcb_connection_t* c) {
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_test_id);
    return extension && extension->present;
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
                // The mapping is one flat table of eight rows: with 4 codes per modifier, Control
                // (row 2) has entries 8 to 11.
                const xcb_keycode_t code = codes[modifier * perModifier + i];
                // Code 0 marks an unused slot. The keymap has one bit per key, so code 37 is bit 5
                // of byte 4; a key listed under two modifiers is taken once.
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
    xcb_connection_t* c = X11Keys::connection();
    return c && hasXTest(c);
}

bool XTestKeyPoster::postPaste() {
    xcb_connection_t* c = X11Keys::connection();
    if (!c || !hasXTest(c)) return false;
    const xcb_keycode_t control = X11Keys::keycode(c, xkControlL);
    const xcb_keycode_t v = X11Keys::keycode(c, xkV);
    // Checked before anything is posted, so that a missing key leaves the held modifiers as they
    // are.
    if (!control || !v) return false;

    const xcb_window_t root = X11Keys::rootWindow(c);
    auto post = [c, root](quint8 type, xcb_keycode_t code) {
        xcb_test_fake_input(c, type, code, XCB_CURRENT_TIME, root, 0, 0, 0);
    };
    for (xcb_keycode_t code : heldModifierKeys(c))
        post(XCB_KEY_RELEASE, code);
    post(XCB_KEY_PRESS, control);
    post(XCB_KEY_PRESS, v);
    post(XCB_KEY_RELEASE, v);
    post(XCB_KEY_RELEASE, control);
    // Until this flush the events may still sit in the connection's output buffer.
    xcb_flush(c);
    return true;
}

QString XTestKeyPoster::noXWindowSentence() { return QStringLiteral("no X window is active"); }

std::optional<QString> XTestKeyPoster::unreachable() {
    if (!DisplayPlatform::waylandSession()) return std::nullopt;
    xcb_connection_t* c = X11Keys::connection();
    if (!c) return noXWindowSentence();
    // The active window alone goes stale while a Wayland window has the keys: the X focus must be
    // in it too.
    const quint32 active = X11Keys::activeWindow(c).value_or(XCB_NONE);
    return X11Keys::holdsInputFocus(c, active) ? std::nullopt : std::optional(noXWindowSentence());
}
