#pragma once

#include <QImage>
#include <QString>

#include <optional>

// Whether a grab of the screen shows what the screen showed. An X server can hand back a picture
// without an error although it could not read the screen: XWayland has no root window contents
// of its own (its windows are drawn by the Wayland compositor) and reads all black, and a failed
// read can come back as a buffer of zeros. Such a picture must never become a shot.
namespace GrabCheck {

// Where a picture came from.
enum class Source {
    x11,      // an X server that draws the screen itself: a black picture is a black screen
    xwayland, // XWayland, whose root window is never drawn: a black picture is a failed read
    portal,   // the desktop's Screenshot portal: the compositor's own picture
};

// The sentence for a picture that cannot be what the screen showed, or none for a good one:
// - a null picture, or one without pixels;
// - a picture with an alpha channel whose every pixel is transparent black (all bytes zero): a
//   screen is never transparent;
// - every pixel black, from XWayland.
// An X server that draws the screen itself, and the compositor behind the portal, are believed
// when they read black: the screen (or the area chosen on it) is black.
std::optional<QString> failure(const QImage& picture, Source source);

// True when every pixel of `picture` is black (red, green and blue zero, any alpha).
bool allBlack(const QImage& picture);

} // namespace GrabCheck
