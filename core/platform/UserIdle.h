#pragma once

#include <QtGlobal>

#include <optional>

struct xcb_connection_t;

// How long the person has not touched the keyboard or the mouse, from the X server's screen-saver
// extension (MIT-SCREEN-SAVER), the same figure the desktop's screen saver goes by.
namespace UserIdle {

// Milliseconds since the last input on Qt's X display; nothing off X11 (Wayland, offscreen) or
// where the server lacks the extension.
std::optional<qint64> milliseconds();
// The same for a given connection (nothing for none).
std::optional<qint64> milliseconds(xcb_connection_t* connection);

} // namespace UserIdle
