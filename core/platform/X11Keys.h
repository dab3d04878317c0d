#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

struct xcb_connection_t;

// The one table between the settings' key combinations and X11.
//
// Keys: a combination names its key by the virtual key code of the US layout (KeyCombo); each
// named key maps to one X key symbol, which the keyboard mapping of the display then turns into a
// key code. Key codes without an entry have no X counterpart here.
//
// Modifiers, each flag on its own, the results combined, any other flag ignored:
//
//   KeyCombo flag            X modifier
//   command  (0x100000)  ->  Super, Mod4 (0x40)
//   option   (0x80000)   ->  Alt,   Mod1 (0x08)
//   control  (0x40000)   ->  Control    (0x04)
//   shift    (0x20000)   ->  Shift      (0x01)
//
// So Control-Option-Command-V (key code 9) is Ctrl+Alt+Super+V. The shortcut recorder uses the same
// table backwards.
namespace X11Keys {

// The X modifier bits of the four modifiers above, together.
constexpr quint16 modifierMask = 0x01 | 0x04 | 0x08 | 0x40;

// The X key symbol of a virtual key code, or nothing for a key without one.
std::optional<quint32> keySym(quint16 keyCode);

// The virtual key code of an X key symbol (an upper-case letter counts as its key), or nothing for
// a symbol without one.
std::optional<quint16> keyCode(quint32 sym);

// An X key name ("Print", "a", "F1", "comma", as GTK accelerators and X tools write them) and its
// key symbol, both ways, for the keys of the table; nothing or "" for any other.
std::optional<quint32> symOfName(const QString& name);
QString nameOfSym(quint32 sym);
// Qt's key (Qt::Key; letters upper-case) and the key symbol, both ways; nothing or 0 for any other.
std::optional<quint32> symOfQtKey(int key);
int qtKeyOfSym(quint32 sym);

// The X modifier mask of KeyCombo modifier flags.
quint16 modifiers(quint64 flags);

// Qt's own connection to the X display; nothing before the application object exists or on any
// other platform (Wayland, offscreen).
xcb_connection_t* connection();

// The first key code that gives `sym` in the display's keyboard mapping now, or 0 when no key
// does.
quint8 keycode(xcb_connection_t* connection, quint32 sym);

// The key symbol an X key code gives without modifiers in the display's keyboard mapping now (the
// first column), or nothing when it gives none. Together with keyCode() it names a pressed key as
// the settings do.
std::optional<quint32> unshiftedSym(xcb_connection_t* connection, quint8 keycode);

// The atom of `name` (0, XCB_ATOM_NONE, when the server cannot give one).
quint32 atom(xcb_connection_t* connection, const char* name);
// The root window of the display's first screen (0 when it has none).
quint32 rootWindow(xcb_connection_t* connection);
// The window the window manager names active on the root (_NET_ACTIVE_WINDOW): nothing when it keeps
// no such property (no window manager), 0 when no X window is active.
std::optional<quint32> activeWindow(xcb_connection_t* connection);
// Whether the X keyboard focus is `window` or inside it. Through XWayland this tells whether an X
// window has the keys: the active-window property still names the X window active last while a
// Wayland window has them, and the focus is then elsewhere (the window manager's own window).
bool holdsInputFocus(xcb_connection_t* connection, quint32 window);
// Takes `window`, before it is mapped, out of its application's window group: no client leader and
// no window group in its hints. A window that leaves the screen while it has the keyboard hands it
// on; a window manager gives it to a window of the same group the leaving one is transient for, as
// the toolkit makes every tool window and dialog (KWin activates and raises it), and otherwise to
// the window that had it before.
void leaveGroup(xcb_connection_t* connection, quint32 window);
// A text property of `window` (up to 16 KiB of it), or empty.
QString textProperty(xcb_connection_t* connection, quint32 window, const char* name);
// The window the window manager names on the root (_NET_SUPPORTING_WM_CHECK): 0 without one.
quint32 windowManagerCheck(xcb_connection_t* connection);
// The window manager's name as it gives it (the _NET_WM_NAME of that window); empty without one.
QString windowManagerName(xcb_connection_t* connection);
// Whether the window manager may give `window` the keyboard: the input field of its hints
// (WM_HINTS), set before the window is mapped or after. A window mapped with it off is never given
// the keyboard at that map; turned on again, a click gives it the keyboard as to any window.
void setTakesKeyboard(xcb_connection_t* connection, quint32 window, bool takes);
// Changes a property of `window`'s own (appends nothing to it) and returns the property's atom: the
// PropertyNotify that comes back to the window's owner carries the server's time of now.
quint32 touch(xcb_connection_t* connection, quint32 window);
// Whether the window manager lists `window` among the windows it manages (_NET_CLIENT_LIST) now;
// nothing when it keeps no such list (no window manager). Once it let go of a window it unmapped,
// the window is off the screen.
std::optional<bool> managed(xcb_connection_t* connection, quint32 window);

} // namespace X11Keys
