#!/usr/bin/python3
"""The test side of a headless Wayland session (scripts/desktop-session --wayland gnome|kde, or
tests/support/with-wayland): input to the focused window, screenshots of the whole screen, the
compositor's own view of its windows, and a maximised native Wayland window with a text field that
records what is typed into it.

As a module:

    import wlrig
    with wlrig.Rig() as rig:              # GNOME (gnome-shell or mutter) or KDE (KWin), from the session
        window = rig.text_window()       # maximised, active native window; window.text() is its field,
                                         # window.focus() when it got the keyboard and lost it
        rig.type("hello"); rig.key("ctrl+a"); rig.key("Return")
        rig.move(100, 200); rig.click(100, 200, "left")
        rig.screenshot("/tmp/screen.png")  # the whole screen as a PNG
        rig.windows()                    # the compositor's windows, bottom to top (see Rig.windows)
        rig.window("Shot card")          # one of them by title, once it is there
        rig.close_window("Settings")     # as its close button does; rig.activate_window(title) too
        rig.screen_size()                # (width, height)
        rig.pointer()                    # where the pointer is (x, y)
        window.close()

GNOME: the keys and the pointer go through org.gnome.Mutter.RemoteDesktop (one session kept open while
the Rig lives, with a screen-cast stream of the monitor for absolute pointer positions; a Shift tap
first, as the first key of a new session can be lost); windows and the pointer are read through
GNOME Shell's Eval and screenshots taken through org.gnome.Shell.Screenshot (both opened to the
session by its own extension), or with mutter alone from the stream through PipeWire and
gst-launch-1.0. KDE: the keys and the pointer go through KWin's fake input protocol by the small
client wlrig-input (built with the tests; VANTREL_WLRIG_INPUT names it, else build/bin/wlrig-input
of this tree), windows are read by a KWin script that calls back on the session bus, and screenshots
come from org.kde.KWin.ScreenShot2.

As a program:

    wlrig.py serve                      commands on standard input, one a line, each answered with
                                        "ok", "ok <JSON>" or "error <message>" (below)
    wlrig.py text-window [--record FILE] [--focus FOCUS] [--title TITLE]
                                        the native window itself (GTK on Wayland); prints "ready" once
                                        it is shown maximised and active, and with --record writes its
                                        text to FILE on every change (without it, nowhere); with
                                        --focus, each time it gets the keyboard or loses it, it adds a
                                        line to FOCUS: the monotonic clock's time and "keys" or "nokeys"
    wlrig.py screenshot FILE | windows | type TEXT | key COMBO | click X Y [BUTTON]
                                        one action in a session of its own
    wlrig.py tray-host                  the panel's tray host (a StatusNotifierItem watcher), for
                                        sessions without a panel; prints "ready", then "item SERVICE"
                                        for each item that registers: `gdbus call --session --dest
                                        SERVICE --object-path /StatusNotifierItem --method
                                        org.kde.StatusNotifierItem.Activate X Y` opens its menu at X Y

A FILE it writes (a screenshot, a record) must be absent or a regular file, in a folder that exists:
the rig writes it whole through a file of its own beside it, and refuses a device, a pipe, a link or a
missing folder.

The commands of `serve`: key COMBO (such as "Return", "ctrl+shift+s", "a"), press NAME, release
NAME, type TEXT, move X Y, click X Y [left|right|middle], pointer (answers [x, y]), screenshot FILE,
windows (answers the list), screen-size (answers [width, height]), text-window [TITLE] (answers {"record": FILE}; the window's text is then
read with `text`), text (answers the text window's text as a JSON string), close-text-window, quit.
"""
import json
import os
import select
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

DEADLINE = 30.0
HERE = os.path.dirname(os.path.abspath(__file__))

# Linux input event codes of the keys and buttons (linux/input-event-codes.h).
EVDEV = {
    "Escape": 1, "BackSpace": 14, "Tab": 15, "Return": 28, "space": 57, "Delete": 111, "Home": 102,
    "End": 107, "Page_Up": 104, "Page_Down": 109, "Up": 103, "Down": 108, "Left": 105, "Right": 106,
    "Insert": 110, "Menu": 139, "Print": 99,
    "Shift_L": 42, "Shift_R": 54, "Control_L": 29, "Control_R": 97, "Alt_L": 56, "Alt_R": 100,
    "Super_L": 125, "Super_R": 126,
    "F1": 59, "F2": 60, "F3": 61, "F4": 62, "F5": 63, "F6": 64, "F7": 65, "F8": 66, "F9": 67, "F10": 68,
    "F11": 87, "F12": 88,
}
for _i, _c in enumerate("1234567890"):
    EVDEV[_c] = 2 + _i
for _row, _first in (("qwertyuiop", 16), ("asdfghjkl", 30), ("zxcvbnm", 44)):
    for _i, _c in enumerate(_row):
        EVDEV[_c] = _first + _i
# The characters of a US keyboard: the key and whether Shift is held.
US_CHARACTERS = {" ": ("space", False), "\n": ("Return", False), "\t": ("Tab", False)}
for _c in "1234567890abcdefghijklmnopqrstuvwxyz":
    US_CHARACTERS[_c] = (_c, False)
for _c in "abcdefghijklmnopqrstuvwxyz":
    US_CHARACTERS[_c.upper()] = (_c, True)
for _plain, _shifted, _code in (("-", "_", 12), ("=", "+", 13), ("[", "{", 26), ("]", "}", 27), (";", ":", 39),
                                 ("'", '"', 40), ("`", "~", 41), ("\\", "|", 43), (",", "<", 51), (".", ">", 52),
                                 ("/", "?", 53)):
    EVDEV["key%d" % _code] = _code
    US_CHARACTERS[_plain] = ("key%d" % _code, False)
    US_CHARACTERS[_shifted] = ("key%d" % _code, True)
for _c, _d in zip("!@#$%^&*()", "1234567890"):
    US_CHARACTERS[_c] = (_d, True)

# X keysyms of the named keys (for GNOME's RemoteDesktop); a character is its own Latin-1 keysym.
KEYSYMS = {
    "Escape": 0xff1b, "BackSpace": 0xff08, "Tab": 0xff09, "Return": 0xff0d, "space": 0x20, "Delete": 0xffff,
    "Home": 0xff50, "End": 0xff57, "Page_Up": 0xff55, "Page_Down": 0xff56, "Up": 0xff52, "Down": 0xff54,
    "Left": 0xff51, "Right": 0xff53, "Insert": 0xff63, "Menu": 0xff67, "Print": 0xff61,
    "Shift_L": 0xffe1, "Shift_R": 0xffe2, "Control_L": 0xffe3, "Control_R": 0xffe4, "Alt_L": 0xffe9,
    "Alt_R": 0xffea, "Super_L": 0xffeb, "Super_R": 0xffec,
}
for _n in range(1, 13):
    KEYSYMS["F%d" % _n] = 0xffbe + _n - 1
MODIFIERS = {"ctrl": "Control_L", "control": "Control_L", "shift": "Shift_L", "alt": "Alt_L", "super": "Super_L",
             "meta": "Super_L", "logo": "Super_L"}
BUTTONS = {"left": 0x110, "right": 0x111, "middle": 0x112}

WINDOW_TYPES_GNOME = ["normal", "desktop", "dock", "dialog", "modal-dialog", "toolbar", "menu", "utility",
                      "splashscreen", "dropdown-menu", "popup-menu", "tooltip", "notification", "combo", "dnd",
                      "override-other"]


def wait_for(what, condition, deadline=DEADLINE):
    """Polls `condition` until it gives something true; raises at the deadline."""
    end = time.monotonic() + deadline
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise TimeoutError("timed out waiting for " + what)
        time.sleep(0.05)



def within(what, condition, deadline):
    """Whether `condition` holds within the deadline (in seconds)."""
    try:
        wait_for(what, condition, deadline)
        return True
    except TimeoutError:
        return False


def records(support):
    """The records of Vantrel's event log (diagnostics.jsonl) in the support folder `support`."""
    try:
        with open(os.path.join(support, "diagnostics.jsonl")) as f:
            return [json.loads(line) for line in f if line.strip()]
    except (OSError, ValueError):
        return []

def processes():
    """(pid, parent, name) of every process that runs (neither a zombie nor dead), from /proc."""
    table = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                line = f.read()
        except OSError:
            continue
        name = line[line.index("(") + 1:line.rindex(")")]
        state, parent = line[line.rindex(")") + 2:].split()[:2]
        if state not in "ZX":
            table.append((int(entry), int(parent), name))
    return table


def running(pid):
    """Whether the process `pid` runs (neither a zombie nor dead)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in "ZX"
    except OSError:
        return False


def session_pids():
    """The processes the session started, by role ("compositor", "bus", ...), from its own record."""
    return {role: int(pid) for role, pid in
            (word.split("=", 1) for word in os.environ.get("VANTREL_SESSION_PIDS", "").split() if "=" in word)}


def vantrel_env(scratch):
    """The environment of a Vantrel whose folders are under `scratch`, run through XWayland."""
    env = dict(os.environ, VANTREL_SUPPORT_DIR=os.path.join(scratch, "support"),
               VANTREL_INBOX_DIR=os.path.join(scratch, "inbox"), VANTREL_PREFS_DIR=os.path.join(scratch, "prefs"))
    env.pop("QT_QPA_PLATFORM", None)
    return env


def vantrel_home(scratch, settings):
    """Vantrel's folders made under `scratch`, with `settings` in its settings file: its environment."""
    for folder in ("support", "inbox", "prefs"):
        os.makedirs(os.path.join(scratch, folder))
    with open(os.path.join(scratch, "support", "settings.json"), "w") as f:
        json.dump(settings, f)
    return vantrel_env(scratch)


def stop(process, deadline=15):
    """Ends a program the test started: asked first, killed when it has not ended within `deadline`
    seconds. Nothing happens to one that already ended, or to None."""
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(deadline)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(10)


def refuse_unless_writable(path):
    """Raises unless `path` is absent or a regular file (not a link): the rig writes only files of its
    own and the ones it is given, never a device, a pipe or what a link points at."""
    try:
        mode = os.lstat(path).st_mode
    except FileNotFoundError:
        folder = os.path.dirname(path) or "."
        if not os.path.isdir(folder):
            raise ValueError("%s is not a folder that exists: the rig writes only into one" % folder)
        return
    if not stat.S_ISREG(mode):
        raise ValueError("%s is not a regular file: the rig writes only regular files" % path)


def replace_whole(path, write):
    """Writes `path` whole at once: `write(name)` writes a file the rig makes beside it, which then
    takes the place of `path`. `path` must be absent or a regular file."""
    path = os.path.abspath(path)
    refuse_unless_writable(path)
    handle, temporary = tempfile.mkstemp(dir=os.path.dirname(path), prefix="." + os.path.basename(path) + ".",
                                         suffix=".part")
    os.close(handle)
    try:
        write(temporary)
        refuse_unless_writable(path)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise
    return path


def png_data(width, height, rows):
    """8-bit RGB rows (bytes of width*3 each) as the bytes of a PNG."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 3)) + chunk(b"IEND", b""))


def write_png(path, width, height, rows):
    """Writes 8-bit RGB rows (bytes of width*3 each) as a PNG."""
    data = png_data(width, height, rows)

    def write(name):
        with open(name, "wb") as f:
            f.write(data)
    replace_whole(path, write)


def read_png(path):
    """The size and the RGB pixels (bytes, 3 a pixel) of an 8-bit RGB or RGBA PNG without interlace."""
    with open(path, "rb") as f:
        data = f.read()
    at, idat, width = 8, b"", 0
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            if depth != 8 or colour not in (2, 6):
                raise ValueError("only 8-bit RGB or RGBA PNGs are read")
            step = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = width * step
    out = bytearray()
    previous = bytearray(stride)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, row = line[0], bytearray(line[1:])
        for i in range(stride):
            a = row[i - step] if i >= step else 0
            b = previous[i]
            c = previous[i - step] if i >= step else 0
            if kind == 1:
                row[i] = (row[i] + a) & 255
            elif kind == 2:
                row[i] = (row[i] + b) & 255
            elif kind == 3:
                row[i] = (row[i] + ((a + b) >> 1)) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        previous = row
        if step == 3:
            out += row
        else:
            for x in range(width):
                out += row[x * 4:x * 4 + 3]
    return width, height, bytes(out)


class Picture:
    """A screenshot read back: its size and its pixels as (red, green, blue)."""

    def __init__(self, path):
        self.width, self.height, self.pixels = read_png(path)

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.pixels[i:i + 3])


class TextWindow:
    """The native window with a text field, started by Rig.text_window."""

    def __init__(self, process, record, own_record, focus):
        self.process = process
        self.record = record
        # Whether the record is a file the rig made for this window (removed when it closes).
        self._own_record = own_record
        # When the window got the keyboard and lost it: a file the rig made for it.
        self._focus = focus

    def text(self):
        try:
            with open(self.record, encoding="utf-8") as f:
                return f.read()
        except OSError:
            return ""

    def focus(self):
        """When the window got the keyboard and lost it, in order: each (time.monotonic() then, True
        when it got the keyboard, False when it lost it)."""
        try:
            with open(self._focus) as f:
                return [(float(t), state == "keys") for t, state in (line.split() for line in f if line.strip())]
        except OSError:
            return []

    def wait_text(self, expected, deadline=DEADLINE):
        return wait_for("the text %r in the native window (it has %r)" % (expected, self.text()),
                        lambda: self.text() == expected, deadline)

    def close(self):
        stop(self.process, 10)
        if self._own_record:
            try:
                os.unlink(self.record)
            except OSError:
                pass
        try:
            os.unlink(self._focus)
        except OSError:
            pass


def start_text_window(title="Typing", record=None, deadline=DEADLINE, backend="wayland"):
    """Starts the native window and waits until it is shown maximised and active. With backend "x11"
    it is an X window on $DISPLAY instead (for an X desktop session). Its text is recorded in `record`
    (absent or a regular file), else in a file the rig makes and removes when the window closes."""
    own_record = record is None
    if own_record:
        handle, record = tempfile.mkstemp(prefix="wlrig-typed-", suffix=".txt")
        os.close(handle)
    refuse_unless_writable(record)
    handle, focus = tempfile.mkstemp(prefix="wlrig-focus-", suffix=".txt")
    os.close(handle)
    env = dict(os.environ, GDK_BACKEND=backend)
    if backend == "wayland":
        env.pop("DISPLAY", None)
    process = subprocess.Popen([sys.executable, os.path.abspath(__file__), "text-window", "--record", record,
                                "--focus", focus, "--title", title], env=env, stdout=subprocess.PIPE, text=True)
    end = time.monotonic() + deadline
    while True:
        left = end - time.monotonic()
        if left <= 0 or not select.select([process.stdout], [], [], left)[0]:
            process.kill()
            raise TimeoutError("the native window did not come up maximised and active")
        line = process.stdout.readline()
        if not line:
            raise RuntimeError("the native window ended before it was shown")
        if line.strip() == "ready":
            return TextWindow(process, record, own_record, focus)


class Rig:
    """Input, screenshots and windows of the session this process runs in."""

    def __init__(self):
        self.compositor = os.environ.get("VANTREL_SESSION_COMPOSITOR") or (
            "kwin" if os.environ.get("XDG_CURRENT_DESKTOP") == "KDE" else "gnome-shell")
        self.desktop = "kde" if self.compositor == "kwin" else "gnome"
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self._input = None
        self._stream = None
        self._session = None
        self._node = None
        self._pointer = (0, 0)
        self._scripts = 0
        self._answer = None
        self._registration = None
        self._windows_opened = []

    # -- the session's own connections ------------------------------------------------------------

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        for window in self._windows_opened:
            window.close()
        self._windows_opened = []
        if self._input is not None:
            self._input.stdin.close()
            try:
                self._input.wait(5)
            except subprocess.TimeoutExpired:
                self._input.kill()
            self._input = None
        if self._session is not None:
            try:
                self._call("org.gnome.Mutter.RemoteDesktop", self._session, "org.gnome.Mutter.RemoteDesktop.Session",
                           "Stop", None)
            except GLib.Error:
                pass
            self._session = None
        if self._registration is not None:
            self.bus.unregister_object(self._registration)
            self._registration = None

    def _call(self, name, path, interface, method, args, reply=None, timeout=DEADLINE):
        return self.bus.call_sync(name, path, interface, method, args,
                                  GLib.VariantType(reply) if reply else None, Gio.DBusCallFlags.NONE,
                                  int(timeout * 1000), None)

    def _iterate_until(self, what, condition, deadline=DEADLINE):
        context = GLib.MainContext.default()
        end = time.monotonic() + deadline
        while not condition():
            if time.monotonic() > end:
                raise TimeoutError("timed out waiting for " + what)
            context.iteration(False) or time.sleep(0.01)

    def _gnome_input(self):
        if self._session is not None:
            return
        rd = "org.gnome.Mutter.RemoteDesktop"
        session = self._call(rd, "/org/gnome/Mutter/RemoteDesktop", rd, "CreateSession", None, "(o)")[0]
        session_id = self._call(rd, session, "org.freedesktop.DBus.Properties", "Get",
                                GLib.Variant("(ss)", (rd + ".Session", "SessionId")), "(v)")[0]
        sc = "org.gnome.Mutter.ScreenCast"
        cast = self._call(sc, "/org/gnome/Mutter/ScreenCast", sc, "CreateSession",
                          GLib.Variant("(a{sv})", ({"remote-desktop-session-id": GLib.Variant("s", session_id)},)),
                          "(o)")[0]
        # The cursor drawn into the frames with mutter alone, whose screenshots come from this stream.
        cursor = 0 if self.compositor == "gnome-shell" else 1
        stream = self._call(sc, cast, sc + ".Session", "RecordMonitor",
                            GLib.Variant("(sa{sv})", ("", {"cursor-mode": GLib.Variant("u", cursor)})), "(o)")[0]

        def added(_connection, _sender, _path, _interface, _signal, parameters):
            self._node = parameters.unpack()[0]
        subscription = self.bus.signal_subscribe(sc, sc + ".Stream", "PipeWireStreamAdded", stream, None,
                                                 Gio.DBusSignalFlags.NONE, added)
        self._call(rd, session, rd + ".Session", "Start", None)
        self._session, self._stream = session, stream
        try:
            self._iterate_until("the screen-cast stream", lambda: self._node is not None)
        finally:
            self.bus.signal_unsubscribe(subscription)
        # The first key of a new session can be lost.
        self._gnome_key("Shift_L", True)
        self._gnome_key("Shift_L", False)

    def _gnome_key(self, name, pressed):
        keysym = KEYSYMS.get(name) or ord(name)
        self._call("org.gnome.Mutter.RemoteDesktop", self._session, "org.gnome.Mutter.RemoteDesktop.Session",
                   "NotifyKeyboardKeysym", GLib.Variant("(ub)", (keysym, pressed)))

    def _kde_input(self, line):
        if self._input is None:
            program = os.environ.get("VANTREL_WLRIG_INPUT") or os.path.join(HERE, "..", "..", "build", "bin",
                                                                             "wlrig-input")
            self._input = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            if self._input.stdout.readline().strip() != "ready":
                raise RuntimeError("wlrig-input did not start")
        self._input.stdin.write(line + "\n")
        self._input.stdin.flush()
        answer = self._input.stdout.readline().strip()
        if answer != "ok":
            raise RuntimeError("wlrig-input: " + (answer or "ended"))

    # -- input ------------------------------------------------------------------------------------

    def press(self, name):
        """Presses a key by name ("Return", "Control_L", "a", ...) and keeps it pressed."""
        self._key(name, True)

    def release(self, name):
        self._key(name, False)

    def _key(self, name, pressed):
        if self.desktop == "gnome":
            self._gnome_input()
            self._gnome_key(name, pressed)
        else:
            if name not in EVDEV and name in US_CHARACTERS:
                name = US_CHARACTERS[name][0]
            self._kde_input("key %d %d" % (EVDEV[name], 1 if pressed else 0))

    def key(self, combo):
        """Taps a key with modifiers held: "Return", "ctrl+a", "ctrl+shift+F5"."""
        parts = combo.split("+") if combo != "+" else ["+"]
        held = [MODIFIERS[p.lower()] for p in parts[:-1]]
        for name in held:
            self.press(name)
        self.press(parts[-1])
        self.release(parts[-1])
        for name in reversed(held):
            self.release(name)

    def type(self, text):
        """Types the text on a US keyboard (GNOME: each character's keysym)."""
        for c in text:
            if self.desktop == "gnome":
                self.key({"\n": "Return", "\t": "Tab", " ": "space"}.get(c, c))
                continue
            name, shifted = US_CHARACTERS[c]
            if shifted:
                self.press("Shift_L")
            self.press(name)
            self.release(name)
            if shifted:
                self.release("Shift_L")

    def move(self, x, y):
        """Moves the pointer to x, y on the screen."""
        if self.desktop == "gnome":
            self._gnome_input()
            self._call("org.gnome.Mutter.RemoteDesktop", self._session, "org.gnome.Mutter.RemoteDesktop.Session",
                       "NotifyPointerMotionAbsolute", GLib.Variant("(sdd)", (self._stream, float(x), float(y))))
        else:
            self._kde_input("move %d %d" % (x, y))
        self._pointer = (x, y)

    def button(self, button, pressed):
        code = BUTTONS[button]
        if self.desktop == "gnome":
            self._gnome_input()
            self._call("org.gnome.Mutter.RemoteDesktop", self._session, "org.gnome.Mutter.RemoteDesktop.Session",
                       "NotifyPointerButton", GLib.Variant("(ib)", (code, pressed)))
        else:
            self._kde_input("button %d %d" % (code, 1 if pressed else 0))

    def click(self, x, y, button="left"):
        """Moves the pointer to x, y and clicks there."""
        self.move(x, y)
        self.button(button, True)
        self.button(button, False)

    def pointer(self):
        """Where the pointer is, as the compositor has it."""
        if self.compositor == "gnome-shell":
            return tuple(self.eval("global.get_pointer().slice(0, 2)"))
        if self.compositor == "kwin":
            return tuple(self._kwin_script("({x: workspace.cursorPos.x, y: workspace.cursorPos.y})")[k]
                         for k in ("x", "y"))
        return self._pointer

    # -- what the compositor shows ----------------------------------------------------------------

    def eval(self, script):
        """GNOME Shell: the value of a JavaScript expression in the shell, read as JSON."""
        ok, value = self._call("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell", "Eval",
                               GLib.Variant("(s)", (script,)), "(bs)")
        if not ok:
            raise RuntimeError("GNOME Shell's Eval failed: " + value)
        return json.loads(value) if value else None

    def _kwin_script(self, expression, deadline=DEADLINE):
        """KWin: the value of a JavaScript expression in a KWin script, handed back on the bus."""
        if self._registration is None:
            info = Gio.DBusNodeInfo.new_for_xml(
                "<node><interface name='org.vantrel.WlRig'><method name='answer'><arg type='s' direction='in'/>"
                "</method></interface></node>").interfaces[0]

            def called(_connection, _sender, _path, _interface, _method, parameters, invocation):
                self._answer = parameters.unpack()[0]
                invocation.return_value(None)
            self._registration = self.bus.register_object("/org/vantrel/WlRig", info, called, None, None)
        self._scripts += 1
        name = "wlrig-%d-%d" % (os.getpid(), self._scripts)
        handle, path = tempfile.mkstemp(prefix="wlrig-", suffix=".js")
        with os.fdopen(handle, "w") as f:
            f.write('callDBus("%s", "/org/vantrel/WlRig", "org.vantrel.WlRig", "answer", JSON.stringify(%s));\n'
                    % (self.bus.get_unique_name(), expression))
        self._answer = None
        try:
            number = self._call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "loadScript",
                                GLib.Variant("(ss)", (path, name)), "(i)")[0]
            try:
                self._call("org.kde.KWin", "/Scripting/Script%d" % number, "org.kde.kwin.Script", "run", None)
            except GLib.Error:
                self._call("org.kde.KWin", "/%d" % number, "org.kde.kwin.Script", "run", None)
            self._iterate_until("the KWin script's answer", lambda: self._answer is not None, deadline)
        finally:
            try:
                self._call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "unloadScript",
                           GLib.Variant("(s)", (name,)))
            except GLib.Error:
                pass
            os.unlink(path)
        return json.loads(self._answer)

    def windows(self):
        """The compositor's windows from the bottom of the stack to its top, each a dict: title,
        wm_class, x, y, width, height (the frame), keep_above, active, skip_taskbar, skip_pager,
        skip_switcher (left out of the window switcher, Alt+Tab: GNOME's normal tab list), type
        ("normal", "dialog", "utility", "notification", "dock", ...), xwayland, maximized, pid."""
        if self.compositor == "gnome-shell":
            # The switcher (Alt+Tab) lists the windows of the display's normal tab list.
            return self.eval("""(tabs => global.get_window_actors().map(a => {
                const w = a.meta_window, r = w.get_frame_rect();
                return {title: w.get_title(), wm_class: w.get_wm_class(), x: r.x, y: r.y, width: r.width,
                        height: r.height, keep_above: w.is_above(), active: w.has_focus(),
                        skip_taskbar: w.is_skip_taskbar(), skip_pager: w.is_skip_taskbar(),
                        skip_switcher: !tabs.includes(w),
                        type: %s[w.get_window_type()], xwayland: w.get_client_type() === 1,
                        maximized: w.get_maximized() === 3, pid: w.get_pid(), visible: a.visible};
            }))(global.display.get_tab_list(imports.gi.Meta.TabList.NORMAL, null))""" % json.dumps(WINDOW_TYPES_GNOME))
        if self.compositor == "kwin":
            return self._kwin_script("""workspace.clientList().slice().sort((a, b) => a.stackingOrder - b.stackingOrder)
                .map(w => ({title: w.caption, wm_class: String(w.resourceClass), x: w.frameGeometry.x,
                    y: w.frameGeometry.y, width: w.frameGeometry.width, height: w.frameGeometry.height,
                    keep_above: w.keepAbove, active: w.active, skip_taskbar: w.skipTaskbar,
                    skip_pager: w.skipPager, skip_switcher: w.skipSwitcher,
                    type: w.normalWindow ? "normal" : w.dialog ? "dialog" : w.utility ? "utility" :
                          w.notification ? "notification" : w.dock ? "dock" : w.toolbar ? "toolbar" :
                          w.menu ? "menu" : w.popupMenu ? "popup-menu" : w.dropdownMenu ? "dropdown-menu" :
                          w.tooltip ? "tooltip" : w.splash ? "splashscreen" : w.desktopWindow ? "desktop" :
                          w.specialWindow ? "special" : "other",
                    xwayland: !!w.windowId,
                    maximized: (a => a.x === w.frameGeometry.x && a.y === w.frameGeometry.y &&
                        a.width === w.frameGeometry.width && a.height === w.frameGeometry.height)(
                        workspace.clientArea(KWin.MaximizeArea, w)),
                    pid: w.pid, visible: !w.minimized}))""")
        raise NotImplementedError("the windows are read through GNOME Shell or KWin, not mutter alone")

    def close_window(self, title):
        """Asks the windows of that title to close, as their title bar's close button does."""
        self._each_window(title, "w.delete(global.get_current_time())", "w.closeWindow()")

    def activate_window(self, title):
        """Makes the window of that title the active one, as a click on it in the overview or the
        taskbar does."""
        self._each_window(title, "w.activate(global.get_current_time())", "workspace.activeClient = w")

    def _each_window(self, title, gnome, kde):
        """Runs a statement on each window `w` of that title: GNOME Shell's or KWin's."""
        if self.compositor == "gnome-shell":
            self.eval("global.get_window_actors().map(a => a.meta_window).filter(w => w.get_title() === %s)"
                      ".forEach(w => { %s; })" % (json.dumps(title), gnome))
        elif self.compositor == "kwin":
            self._kwin_script("(workspace.clientList().filter(w => w.caption === %s).forEach(w => { %s; }), true)"
                              % (json.dumps(title), kde))
        else:
            raise NotImplementedError("windows are closed and activated through GNOME Shell or KWin, not mutter alone")

    def screen_size(self):
        """The size of the whole screen (width, height)."""
        if self.compositor == "gnome-shell":
            return tuple(self.eval("[global.screen_width, global.screen_height]"))
        if self.compositor == "kwin":
            size = self._kwin_script("({w: workspace.displaySize.width, h: workspace.displaySize.height})")
            return size["w"], size["h"]
        raise NotImplementedError("the screen's size is read through GNOME Shell or KWin, not mutter alone")

    def window(self, title, deadline=DEADLINE):
        """The first window of that title, once it is there."""
        return wait_for("the window " + title,
                        lambda: next((w for w in self.windows() if w["title"] == title), None), deadline)

    def screenshot(self, path):
        """The whole screen as a PNG at `path` (absent, or a regular file that it replaces)."""
        def take(name):
            if self.compositor == "gnome-shell":
                ok, _ = self._call("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                                   "org.gnome.Shell.Screenshot", "Screenshot", GLib.Variant("(bbs)", (False, False, name)),
                                   "(bs)")
                if not ok:
                    raise RuntimeError("GNOME Shell took no screenshot")
            elif self.compositor == "kwin":
                self._kwin_screenshot(name)
            else:
                self._stream_screenshot(name)
        return replace_whole(path, take)

    def _kwin_screenshot(self, path):
        reading, writing = os.pipe()
        chunks = []
        reader = threading.Thread(target=lambda: chunks.extend(iter(lambda: os.read(reading, 1 << 20), b"")))
        reader.start()
        fds = Gio.UnixFDList.new()
        fds.append(writing)
        os.close(writing)
        try:
            result, _ = self.bus.call_with_unix_fd_list_sync(
                "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", "CaptureActiveScreen",
                GLib.Variant("(a{sv}h)", ({"include-cursor": GLib.Variant("b", False),
                                           "native-resolution": GLib.Variant("b", True)}, 0)),
                GLib.VariantType("(a{sv})"), Gio.DBusCallFlags.NONE, int(DEADLINE * 1000), fds, None)
        finally:
            del fds
        reader.join(DEADLINE)
        os.close(reading)
        meta = result.unpack()[0]
        width, height, stride, kind = meta["width"], meta["height"], meta["stride"], meta["format"]
        data = b"".join(chunks)
        rows = []
        for y in range(height):
            line = data[y * stride:y * stride + width * 4]
            if kind in (4, 5, 6):  # QImage's 32-bit formats: B, G, R, A in memory
                b, g, r = line[0::4], line[1::4], line[2::4]
            else:  # the RGBA8888 formats
                r, g, b = line[0::4], line[1::4], line[2::4]
            row = bytearray(width * 3)
            row[0::3], row[1::3], row[2::3] = r, g, b
            rows.append(bytes(row))
        with open(path, "wb") as f:
            f.write(png_data(width, height, rows))

    def _stream_screenshot(self, path):
        self._gnome_input()
        grab = subprocess.Popen(["gst-launch-1.0", "-q", "pipewiresrc", "path=%d" % self._node, "num-buffers=1", "!",
                                 "videoconvert", "!", "pngenc", "!", "filesink", "location=" + path],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Mutter sends a frame when the screen changes: the pointer is nudged until one comes.
        x, y = self._pointer
        end = time.monotonic() + DEADLINE
        step = 1
        while grab.poll() is None:
            if time.monotonic() > end:
                grab.kill()
                raise TimeoutError("no frame came from the screen-cast stream")
            self.move(x + step, y)
            step = -step
            time.sleep(0.1)
        self.move(x, y)
        if grab.returncode != 0 or os.path.getsize(path) == 0:
            raise RuntimeError("gst-launch-1.0 took no frame")

    def text_window(self, title="Typing", record=None, x11=False):
        """Opens the maximised native window with a text field (with x11, an X window through
        XWayland) and waits until it is active."""
        if self.desktop == "gnome":
            # A headless GNOME seat has a keyboard, and so a window with the keys, only while a remote
            # desktop session is open.
            self._gnome_input()
        window = start_text_window(title, record, backend="x11" if x11 else "wayland")
        self._windows_opened.append(window)
        return window


def text_window_program(record, title, focus=None):
    """The native window: GTK on Wayland, a text field filling a maximised window. Its text is written
    to `record` on every change; without one (None) it is kept nowhere. When it gets the keyboard and
    loses it is written to `focus`, where one is given."""
    gi.require_version("Gtk", "3.0")
    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk, Gtk

    def window_screen():
        return Gdk.Screen.get_default()

    # A pale yellow field in large type, easy to tell apart on a screenshot.
    style = Gtk.CssProvider()
    style.load_from_data(b"textview text { background-color: #fff2b3; color: #202020; }")
    Gtk.StyleContext.add_provider_for_screen(window_screen(), style, Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)
    window = Gtk.Window(title=title)
    field = Gtk.TextView()
    field.set_wrap_mode(Gtk.WrapMode.CHAR)
    window.add(field)
    buffer = field.get_buffer()

    def changed(_buffer):
        text = buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True)

        def write(name):
            with open(name, "w", encoding="utf-8") as f:
                f.write(text)
        replace_whole(record, write)
    if record is not None:
        buffer.connect("changed", changed)
    said = []
    changes = []

    def note(what):
        # Each change on its own line with the monotonic clock's time, as the rig's reads it.
        changes.append("%.6f %s\n" % (time.monotonic(), what))

        def write(name):
            with open(name, "w", encoding="utf-8") as f:
                f.write("".join(changes))
        replace_whole(focus, write)
    if focus is not None:
        window.connect("focus-in-event", lambda *_: note("keys"))
        window.connect("focus-out-event", lambda *_: note("nokeys"))

    def check(*_):
        if not said and window.is_active() and window.is_maximized() and field.has_focus():
            said.append(True)
            print("ready", flush=True)
    window.connect("notify::is-active", check)
    window.connect("notify::is-maximized", check)
    window.connect("window-state-event", check)
    field.connect("focus-in-event", check)
    window.connect("destroy", Gtk.main_quit)
    window.maximize()
    window.show_all()
    field.grab_focus()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, lambda: Gtk.main_quit() or False)
    Gtk.main()


def serve(rig):
    """Answers commands on standard input, one a line."""
    window = None
    for line in sys.stdin:
        words = line.rstrip("\n").split(" ", 1)
        command, rest = words[0], words[1] if len(words) > 1 else ""
        try:
            answer = None
            if command == "key":
                rig.key(rest)
            elif command == "press":
                rig.press(rest)
            elif command == "release":
                rig.release(rest)
            elif command == "type":
                rig.type(rest)
            elif command == "move":
                x, y = rest.split()
                rig.move(int(x), int(y))
            elif command == "click":
                parts = rest.split()
                rig.click(int(parts[0]), int(parts[1]), parts[2] if len(parts) > 2 else "left")
            elif command == "pointer":
                answer = list(rig.pointer())
            elif command == "screenshot":
                rig.screenshot(rest)
            elif command == "windows":
                answer = rig.windows()
            elif command == "screen-size":
                answer = list(rig.screen_size())
            elif command == "text-window":
                window = rig.text_window(rest or "Typing")
                answer = {"record": window.record}
            elif command == "text":
                answer = window.text() if window else None
            elif command == "close-text-window":
                if window:
                    window.close()
                    window = None
            elif command == "quit":
                print("ok", flush=True)
                return
            else:
                raise ValueError("unknown command " + command)
            print("ok" if answer is None else "ok " + json.dumps(answer), flush=True)
        except Exception as error:  # the test hears of it and decides
            print("error %s" % str(error).replace("\n", " "), flush=True)


def tray_host():
    """Plays the panel's tray host, as a desktop's panel does: a StatusNotifierItem watcher on the
    session bus with a host registered. Prints "ready" once it owns the watcher's name, then "item
    SERVICE" for each item that registers (a program started before it registers once it appears);
    the item's menu opens at a point of the screen with a call of the item's Activate on SERVICE."""
    info = Gio.DBusNodeInfo.new_for_xml("""<node><interface name='org.kde.StatusNotifierWatcher'>
        <method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>
        <method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>
        <property name='RegisteredStatusNotifierItems' type='as' access='read'/>
        <property name='IsStatusNotifierHostRegistered' type='b' access='read'/>
        <property name='ProtocolVersion' type='i' access='read'/>
        <signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>
        </interface></node>""").interfaces[0]
    items = []
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def call(_connection, sender, _path, _interface, method, parameters, invocation):
        if method == "RegisterStatusNotifierItem":
            service = parameters.unpack()[0]
            if not service.startswith("/"):
                items.append(service)
                print("item " + service, flush=True)
        invocation.return_value(None)

    def get(_connection, _sender, _path, _interface, name):
        return {"RegisteredStatusNotifierItems": GLib.Variant("as", items),
                "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
                "ProtocolVersion": GLib.Variant("i", 0)}[name]
    bus.register_object("/StatusNotifierWatcher", info, call, get, None)
    Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
                                   lambda *_: print("ready", flush=True), None)
    GLib.MainLoop().run()


def refused(path):
    """Whether `path` is refused as a file the rig writes (see refuse_unless_writable), said in one
    line on standard error."""
    try:
        refuse_unless_writable(os.path.abspath(path))
    except ValueError as error:
        print("wlrig: " + str(error), file=sys.stderr)
        return True
    return False


def main(arguments):
    if not arguments or arguments[0] in ("-h", "--help"):
        print(__doc__)
        return 0
    command, rest = arguments[0], arguments[1:]
    if command == "text-window":
        record, focus, title = None, None, "Typing"
        while rest:
            if rest[0] == "--record":
                record = rest[1]
            elif rest[0] == "--focus":
                focus = rest[1]
            elif rest[0] == "--title":
                title = rest[1]
            else:
                print("wlrig: unknown switch " + rest[0], file=sys.stderr)
                return 2
            rest = rest[2:]
        if any(refused(given) for given in (record, focus) if given is not None):
            return 2
        text_window_program(record, title, focus)
        return 0
    if command == "tray-host":
        tray_host()
        return 0
    if command == "screenshot" and rest and refused(rest[0]):
        return 2
    with Rig() as rig:
        if command == "serve":
            serve(rig)
        elif command == "screenshot":
            print(rig.screenshot(rest[0]))
        elif command == "windows":
            print(json.dumps(rig.windows(), indent=1))
        elif command == "type":
            rig.type(rest[0])
        elif command == "key":
            rig.key(rest[0])
        elif command == "click":
            rig.click(int(rest[0]), int(rest[1]), rest[2] if len(rest) > 2 else "left")
        else:
            print("wlrig: unknown command " + command, file=sys.stderr)
            return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
