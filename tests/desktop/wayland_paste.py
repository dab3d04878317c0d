"""Paste-the-other-form in a headless Wayland session of GNOME or KDE (tests/support/with-wayland), run
as the desktop's shortcut runs it (`vantrel --paste-other`), Vantrel through XWayland as in a real
session. With a native Wayland window active a posted Ctrl+V would reach nothing (XTest reaches only X
windows): nothing is pasted, the event log says so and why, and the other form stays on the clipboard
for the person to paste, each of its types offered once. With an X window active the paste arrives in
it, and what the clipboard held is put back, every form of it: a shot's PNG and TIFF for X and Wayland
programs alike, also where the compositor hands X programs the Wayland clipboard. Vantrel serves the
Wayland clipboard itself (KDE: data-control), no other process, also for a copy made while an X window
is active (its own forms alone), and its copy goes with it, after SIGTERM and after SIGKILL; nothing
is left offered that does not paste after the quit, also when it is killed while an X window is
active. The argument is the vantrel program."""
import ctypes
import json
import os
import shutil
import subprocess
import sys
import tempfile

import wayland_card
import wlrig
from wayland_card import app_env


def events(support, name):
    return [r for r in wlrig.records(support) if r.get("event") == name]


def start_vantrel(program, scratch):
    support = os.path.join(scratch, "support")
    for folder in (support, os.path.join(scratch, "inbox"), os.path.join(scratch, "prefs")):
        os.makedirs(folder, exist_ok=True)
    with open(os.path.join(support, "settings.json"), "w") as f:
        json.dump({"hasSeenWelcome": True, "cardSeconds": 300, "clipboardForm": "image"}, f)
    app = subprocess.Popen([program], env=app_env(scratch), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wlrig.wait_for("Vantrel watching its inbox", lambda: events(support, "inbox-watching"), 60)
    return app


def drop_picture(scratch, name):
    inbox = os.path.join(scratch, "inbox")
    picture = os.path.join(inbox, "." + name)
    wlrig.write_png(picture, 120, 80, [bytes([200, 40, 90]) * 120] * 80)
    os.rename(picture, os.path.join(inbox, name))


def paste_other(program, scratch):
    done = subprocess.run([program, "--paste-other"], env=app_env(scratch), stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=60)
    return done.returncode


def clipboard_types():
    """The types Wayland programs are offered, in order; none for an empty clipboard (where wl-paste may
    wait for a copy instead of answering)."""
    try:
        done = subprocess.run(["wl-paste", "--list-types"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              timeout=5)
    except subprocess.TimeoutExpired:
        return []
    return done.stdout.decode("utf-8", "replace").split() if done.returncode == 0 else []


def x_clipboard_types():
    """The types X programs are offered (the selection's targets but its protocol's own)."""
    done = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, timeout=60)
    words = done.stdout.decode("utf-8", "replace").split() if done.returncode == 0 else []
    return [w for w in words if w not in ("TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS")]


def clipboard_text():
    """The plain text Wayland programs paste; none when there is none or it does not come within a while."""
    try:
        done = subprocess.run(["wl-paste", "--no-newline", "--type", "text/plain"], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=30)
    except subprocess.TimeoutExpired:
        return None
    return done.stdout.decode("utf-8", "replace") if done.returncode == 0 else None


class Bell:
    """Counts the beeps of the X display: xkbevd runs a command on each bell the X server rings."""

    def __init__(self, scratch):
        self.rung = os.path.join(scratch, "bell-rung")
        config = os.path.join(scratch, "bell.cf")
        with open(config, "w") as f:
            f.write('Bell() shell "echo rang >> %s"\n' % self.rung)
        self.process = subprocess.Popen(["xkbevd", "-cfg", config], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)

    def count(self):
        try:
            with open(self.rung) as f:
                return len(f.read().split())
        except OSError:
            return 0

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


def active_window_property():
    """The window the root's _NET_ACTIVE_WINDOW names, 0 for none, None without the property."""
    done = subprocess.run(["xprop", "-root", "-notype", "_NET_ACTIVE_WINDOW"], capture_output=True, text=True)
    words = done.stdout.split()
    try:
        return int(words[-1], 16) if words and words[-1].startswith("0x") else None
    except ValueError:
        return None


def x_clipboard_text():
    done = subprocess.run(["xclip", "-o", "-selection", "clipboard"], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, timeout=60)
    return done.stdout.decode("utf-8", "replace") if done.returncode == 0 else None


def activate(rig, title):
    """Makes the compositor activate the window of that title, as a click on it would."""
    if rig.desktop == "kde":
        rig._kwin_script("(workspace.activeClient = workspace.clientList().find(w => w.caption == %s), 1)"
                         % json.dumps(title))
    else:
        rig.eval("(global.get_window_actors().map(a => a.meta_window).find(w => w.get_title() == %s)"
                 ".activate(global.get_current_time()), 1)" % json.dumps(title))


def set_active_window_property(window):
    """Writes the root's _NET_ACTIVE_WINDOW (type WINDOW) as a window manager does."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                    ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    value = ctypes.c_ulong(window)
    x_a_window = 33
    x11.XChangeProperty(display, x11.XDefaultRootWindow(display), x11.XInternAtom(display, b"_NET_ACTIVE_WINDOW", 0),
                        x_a_window, 32, 0, ctypes.byref(value), 1)
    x11.XSync(display, 0)
    x11.XCloseDisplay(display)


def children(pid, name):
    return [p for p, parent, command in wlrig.processes() if command == name and parent == pid]


def let_go(ours):
    """Whether the Wayland clipboard stops holding Vantrel's copy (`ours()` tells) within a while: it is
    emptied, or it holds what another program left there."""
    return wlrig.within("the Wayland clipboard to let go of Vantrel's copy", lambda: not ours(), 30)


def clipboard_bytes(kind):
    """What Wayland programs paste as `kind`; none when they cannot or it does not come within a while."""
    try:
        done = subprocess.run(["wl-paste", "--type", kind], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              timeout=5)
    except subprocess.TimeoutExpired:
        return None
    return done.stdout if done.returncode == 0 else None


def clipboard_png():
    return clipboard_bytes("image/png")


def wait_active(rig, title):
    wlrig.wait_for("the window %r to be active" % title, lambda: any(
        w["active"] and w["title"] == title for w in rig.windows()), 20)


def copied_in_x(rig, scratch, title, name):
    """Opens an X window of that title and, once it is active, drops the picture `name` into the inbox;
    when Wayland programs paste the picture, answers the window and the picture's bytes."""
    window = rig.text_window(title, x11=True)
    wait_active(rig, title)
    drop_picture(scratch, name)
    with open(os.path.join(scratch, "inbox", name), "rb") as f:
        shot = f.read()
    wlrig.wait_for("the shot on the Wayland clipboard", lambda: clipboard_png() == shot, 60)
    return window, shot


def unreadable(shot):
    """The forms of the picture `shot` (its PNG bytes) still offered to Wayland programs that do not paste
    in full."""
    return [t for t in clipboard_types() if t in ("image/png", "image/tiff") and
            not (clipboard_png() == shot if t == "image/png" else clipboard_bytes(t))]


def main():
    program = sys.argv[1]
    failed = []

    def check(label, condition):
        print(("ok   " if condition else "FAIL ") + label)
        if not condition:
            failed.append(label)

    with wlrig.Rig() as rig:
        scratch = tempfile.mkdtemp(prefix="vantrel-wlpaste-")
        support = os.path.join(scratch, "support")
        app = start_vantrel(program, scratch)
        bell = Bell(scratch)
        try:
            native = rig.text_window("Typing")
            drop_picture(scratch, "Shot 1.png")
            rig.window("Shot card")
            wlrig.wait_for("the card's shot on the clipboard", lambda: events(support, "card-shown"), 60)
            path = os.path.join(support, "Recent", "Shot 1.png")
            picture = ("image/png", "image/tiff")

            def check_arrived(window):
                arrived = wlrig.within("the path in the X window", lambda: window.text() == path, 20)
                check("the path arrived in the X window (%r)" % window.text(), arrived)

            # The shot on the clipboard, every form of it, for X and Wayland programs alike.
            offered = wlrig.within("the shot's forms", lambda: all(
                t in x_clipboard_types() and t in clipboard_types() for t in picture), 20)
            check("X and Wayland programs are offered every form of the shot (X: %s, Wayland: %s)"
                  % (x_clipboard_types(), clipboard_types()), offered)

            # An X window is active: the path is pasted into it, and 1.0 s after the press the shot is
            # back on the clipboard, every form of it, for X programs as for Wayland programs.
            pasting = rig.text_window("Pasting in X", x11=True)
            wlrig.wait_for("the X window to be active", lambda: any(
                w["active"] and w["title"] == "Pasting in X" for w in rig.windows()), 20)
            check("vantrel --paste-other is handed over with the shot on the clipboard", paste_other(program, scratch) == 0)
            record = wlrig.wait_for("the paste-other record", lambda: events(support, "paste-other"), 60)[-1]
            check("the paste into the X window is recorded (%s)" % json.dumps(record), record.get("pasted") == "true")
            check_arrived(pasting)
            back = wlrig.within("the shot back on the clipboard, every form", lambda: all(
                t in x_clipboard_types() and t in clipboard_types() for t in picture), 20)
            check("every form of the shot is back on the clipboard (X: %s, Wayland: %s)"
                  % (x_clipboard_types(), clipboard_types()), back)
            pasting.close()
            activate(rig, "Typing")
            wlrig.wait_for("the native window to be active", lambda: any(
                w["active"] and w["title"] == "Typing" for w in rig.windows()), 20)
            pastes = len(events(support, "paste-other"))

            # A native window is active: nothing can be pasted into it.
            beeps = bell.count()
            check("vantrel --paste-other is handed over", paste_other(program, scratch) == 0)
            record = wlrig.wait_for("the paste-other record", lambda: events(support, "paste-other")[pastes:], 60)[-1]
            print("record:", json.dumps(record))
            check("no paste is recorded where none can arrive", record.get("pasted") == "false")
            check("the record says why", record.get("why") == "no X window is active")
            kept = wlrig.within("the other form on the clipboard", lambda: clipboard_text() == path, 20)
            check("the other form stays on the clipboard (%r)" % clipboard_text(), kept)
            types = clipboard_types()
            check("Wayland programs are offered each of its types once (%s)" % types,
                  "text/plain" in types and len(types) == len(set(types)))
            check("nothing arrived in the native window (%r)" % native.text(), native.text() == "")
            rang = wlrig.within("the beep", lambda: bell.count() > beeps, 20)
            check("the beep says that nothing was pasted", rang)
            beeps = bell.count()

            # An X window is active: the paste arrives in it, in place of the words the person selected
            # and copied there, and 1.0 s after the press those words are back on the clipboard, for
            # Wayland and X programs alike.
            window = rig.text_window("Typing in X", x11=True)
            rig.type("saved words")
            window.wait_text("saved words")
            rig.key("ctrl+a")
            rig.key("ctrl+c")
            copied = wlrig.within("the person's copy on the clipboard", lambda: clipboard_text() == "saved words", 20)
            check("the person's copy is on the clipboard (%r)" % clipboard_text(), copied)
            check("vantrel --paste-other is handed over again", paste_other(program, scratch) == 0)
            records = wlrig.wait_for("the second paste-other record",
                                     lambda: events(support, "paste-other")[pastes + 1:], 60)
            print("record:", json.dumps(records[-1]))
            check("the paste into the X window is recorded", records[-1].get("pasted") == "true")
            check_arrived(window)
            # The put-back may wait for the compositor's bridge up to its own limit before serving
            # the Wayland side itself, which a loaded machine makes slow to show.
            back = wlrig.within("the person's copy back on the clipboard",
                                lambda: clipboard_text() == "saved words" and x_clipboard_text() == "saved words", 60)
            check("the person's copy is back on the clipboard (Wayland: %r, X: %r)"
                  % (clipboard_text(), x_clipboard_text()), back)
            check("no beep where the paste arrived (%d, then %d)" % (beeps, bell.count()), bell.count() == beeps)
            x_window = active_window_property()
            check("the X window is the active one (%s)" % x_window, x_window not in (None, 0))

            # A native window active after the X window: the keys are the native window's, and nothing
            # can be pasted, also while the root's active-window property still names the X window.
            # The desktops clear it when a native window comes (KWin leaves it naming an X window of
            # the program's own that just hid, for about 2 s): here it is set back as it goes stale.
            activate(rig, "Typing")
            wlrig.wait_for("the native window to be active", lambda: any(
                w["active"] and w["title"] == "Typing" for w in rig.windows()), 20)
            print("_NET_ACTIVE_WINDOW after the native window came:", active_window_property())
            set_active_window_property(x_window)
            check("the active-window property names the X window (%s)" % active_window_property(),
                  active_window_property() == x_window)
            check("vantrel --paste-other is handed over a third time", paste_other(program, scratch) == 0)
            records = wlrig.wait_for("the third paste-other record",
                                     lambda: events(support, "paste-other")[pastes + 2:], 60)
            print("record:", json.dumps(records[-1]))
            check("no paste is recorded while the native window has the keys",
                  records[-1].get("pasted") == "false" and records[-1].get("why") == "no X window is active")
            rang = wlrig.within("the second beep", lambda: bell.count() > beeps, 20)
            check("the beep says so again", rang)
            check("nothing arrived in the native window after the X window (%r)" % native.text(), native.text() == "")
            check("nothing more arrived in the X window (%r)" % window.text(), window.text() == path)
            window.close()

            # Vantrel serves the Wayland clipboard itself (where data-control lets it), with no other
            # process; the copy goes with Vantrel.
            check("no helper process serves the clipboard", not children(app.pid, "wl-copy"))
            if rig.desktop == "kde":
                check("the Wayland clipboard holds Vantrel's copy (%s)" % clipboard_types(),
                      "text/plain" in clipboard_types())
        finally:
            wlrig.stop(app)
            bell.stop()
        if rig.desktop == "kde":
            check("the Wayland clipboard lets go of Vantrel's copy after SIGTERM",
                  let_go(lambda: "text/plain" in clipboard_types() and clipboard_text() == path))

        if rig.desktop == "kde":
            app = start_vantrel(program, scratch)
            try:
                drop_picture(scratch, "Shot 2.png")
                with open(os.path.join(scratch, "inbox", "Shot 2.png"), "rb") as f:
                    shot = f.read()
                wlrig.wait_for("the new shot on the Wayland clipboard", lambda: clipboard_png() == shot, 60)
            finally:
                app.kill()
                app.wait(10)
            check("the Wayland clipboard lets go of Vantrel's copy after SIGKILL", let_go(lambda: clipboard_png() == shot))

            # A copy made while an X window is active reaches Wayland programs through KWin's bridge
            # from the X clipboard. Vantrel quits while a native window is active: afterwards a paste
            # of any form of the copy still offered gets its bytes, or none is offered.
            app = start_vantrel(program, scratch)
            try:
                in_x, shot = copied_in_x(rig, scratch, "Active in X", "Shot 3.png")
                in_x.close()
                activate(rig, "Typing")
                wait_active(rig, "Typing")
            finally:
                wlrig.stop(app)

            unread = unreadable(shot)
            check("after the quit every form still offered pastes (%s)" % unread, not unread)

            # A copy made while an X window is active is served to Wayland programs by Vantrel itself,
            # its own forms alone, and goes with it when it is killed (SIGKILL) while the X window is
            # still active: nothing is left offered that does not paste, then or once a native window
            # is active again.
            app = start_vantrel(program, scratch)
            try:
                killed_in_x, shot = copied_in_x(rig, scratch, "Killed in X", "Shot 4.png")
                own = wlrig.within("the shot's own forms alone", lambda: clipboard_types() == list(picture), 20)
                check("Wayland programs are offered the shot's own forms alone (%s)" % clipboard_types(), own)
            finally:
                app.kill()
                app.wait(10)
            unread = unreadable(shot)
            check("after SIGKILL with the X window active every form still offered pastes (%s)" % unread, not unread)
            killed_in_x.close()
            activate(rig, "Typing")
            wait_active(rig, "Typing")
            unread = unreadable(shot)
            check("after SIGKILL, with a native window active, every form still offered pastes (%s)" % unread,
                  not unread)
        native.close()
    shutil.rmtree(scratch, ignore_errors=True)
    if failed:
        print("FAILED:", "; ".join(failed))
        sys.exit(1)


if __name__ == "__main__":
    main()
