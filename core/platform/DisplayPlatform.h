#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

// The Qt platform the application runs on. Its windows are made for X11 (the card's corner and
// stacking, the key grabs, the selection rules), so in a Wayland session with XWayland it runs on
// XWayland through the xcb platform, unless the person named a platform themselves in
// QT_QPA_PLATFORM. Without XWayland it runs as a Wayland client, where the card cannot be placed or
// kept above other windows, and says so. The platform is asked for by the application's own
// arguments, never through the environment, so the programs it starts (the file manager, the
// editor, the browser, the mail program) get the session's own environment.
namespace DisplayPlatform {

// A variable of the environment, empty when it is not set.
using Environment = std::function<QByteArray(const char* name)>;

// Whether the session is a Wayland session: the one rule every part of the application follows.
// XDG_SESSION_TYPE decides where it says "wayland" or "x11" (an X11 session with a nested Wayland
// display is an X11 session); where it says neither (unset, or "tty" for a compositor started from
// a console) a Wayland display named in WAYLAND_DISPLAY makes it one.
bool waylandSession(const Environment& environment);
// The same for this process's own environment.
bool waylandSession();

// The platform to ask Qt for: "xcb" in a Wayland session with an X display (DISPLAY), "wayland" in
// one without; empty to leave Qt's own choice, outside a Wayland session or when QT_QPA_PLATFORM is
// set.
QByteArray choose(const Environment& environment);

// The arguments that ask Qt for choose()'s platform for this process's environment ("-platform"
// and its name), to add to those the application object is made with; none without a choice.
QList<QByteArray> platformArguments();

// Whether the running application is a Wayland client itself (Qt's "wayland" platform).
bool nativeWayland();

// What does not work while the application is a Wayland client, as the person reads it.
// Whether the session offers XWayland (an X display is named), whatever platform was chosen.
bool xwaylandOffered();
QString nativeWaylandLimits(bool xwayland = xwaylandOffered());
// The heading over those limits: running without XWayland, or as a Wayland program by choice.
QString nativeWaylandTitle(bool xwayland = xwaylandOffered());

// Whether the X display the application draws on is XWayland (a screen named "XWAYLAND…", or the
// server's XWAYLAND extension). There the pointer's position an X client reads is where the pointer
// last was over an X window, and XTest input reaches only X windows.
bool onXWayland();

} // namespace DisplayPlatform
