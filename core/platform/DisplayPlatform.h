#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// The Qt platform the application runs on. Its windows are made for X11 (the card's corner and
// stacking, the key grabs, the selection rules), so in a Wayland session with XWayland it runs on
// XWayland through the xcb platform, unless the person named a platform themselves in
// QT_QPA_PLATFORM. Without XWayland it runs as a Wayland client, where the card cannot be placed or
// kept above other windows, and says so.
namespace DisplayPlatform {

// A variable of the environment, empty when it is not set.
using Environment = std::function<QByteArray(const char* name)>;

// The platform to ask Qt for: "xcb" in a Wayland session (WAYLAND_DISPLAY or
// XDG_SESSION_TYPE=wayland) with an X display (DISPLAY), "wayland" in one without; empty to leave
// Qt's own choice, outside a Wayland session or when QT_QPA_PLATFORM is set.
QByteArray choose(const Environment& environment);

// Sets QT_QPA_PLATFORM to choose()'s answer for the process's own environment, when there is one.
// Before the application object exists.
void apply();

// Whether the running application is a Wayland client itself (Qt's "wayland" platform).
bool nativeWayland();

// What does not work while the application is a Wayland client, as the person reads it.
QString nativeWaylandLimits();

// Whether the X display the application draws on is XWayland (a screen named "XWAYLAND…", or the
// server's XWAYLAND extension). There the pointer's position an X client reads is where the pointer
// last was over an X window, and XTest input reaches only X windows.
bool onXWayland();

} // namespace DisplayPlatform
