#pragma once

#include "platform/X11Keys.h"
#include "records/KeyCombo.h"

#include <xcb/xcb.h>

#include <cstdlib>

// A key grab on the root window by a test's own X client, as a window manager holds its key
// bindings: true when the client got it (no other client holds the key).
inline bool grabRootKey(xcb_connection_t* connection, xcb_window_t root, const KeyCombo& combo) {
    const quint8 keycode = X11Keys::keycode(connection, *X11Keys::keySym(combo.keyCode));
    xcb_generic_error_t* error = xcb_request_check(
        connection, xcb_grab_key_checked(connection, 1, root, X11Keys::modifiers(combo.modifiers), keycode,
                                         XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    std::free(error);
    return !error;
}
