#pragma once

class QWidget;

// A window opened as the answer to the person's own act (a shortcut, a launch of `vantrel`, a row of
// the menu). Main thread only.
namespace ActWindow {

// Shows `window` with a user time the X server gives now, so that the window manager counts it as
// the act's window: it gets the keyboard like any window a person opens, and GNOME Shell announces no
// "is ready" for it. The time comes back with a property change on the window, which the toolkit
// reads as its latest time; the window shows once it has (at once off X11). Nothing shows when
// `window` is gone first.
void show(QWidget* window);

} // namespace ActWindow
