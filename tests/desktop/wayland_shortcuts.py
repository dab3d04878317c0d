"""Vantrel's global shortcuts in a headless GNOME or KDE Wayland session (tests/support/with-wayland):
the recorded keys become custom shortcuts of GNOME's settings daemon (gsd-media-keys, which the
session runs) or command shortcuts of KWin's shortcut service, so a key pressed while a native
Wayland window has the focus reaches Vantrel (which runs through XWayland, as in a real session),
the focus stays where it was, a key changed on the desktop's own shortcut page goes into the settings,
and quitting takes the shortcuts out of the service again. On KDE, KWin is busy (stopped) as Vantrel
starts, so that the first registration goes unanswered. Keys given on the desktop's page that the
Capture page's recorder refuses (a key without Ctrl, Alt or Super, a key the desktop holds, a binding
of 500 KB or 1 MB) leave the person's keys in the settings and in the binding, and a burst of changes
(200 on GNOME, 2,000 of KWin's signals on KDE) is taken once; meanwhile a later launch is answered
within a second. The argument is the vantrel program."""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

import wlrig
from gi.repository import Gio, GLib

# Ctrl+Shift+1 for the screen (the code and modifier bits of the settings file).
SCREEN_KEYS = {"keyCode": 18, "modifiers": 0x60000}
# The same keys as KWin names them: Shift taken into the digit's character.
KDE_KEY = 0x04000000 | ord("!")


def service_pid(name):
    """The process that owns `name` on the session bus."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)), None, Gio.DBusCallFlags.NONE,
                          10000, None)
    return reply.unpack()[0]


def shortcuts_by_key(key):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    reply = bus.call_sync("org.kde.kglobalaccel", "/kglobalaccel", "org.kde.KGlobalAccel", "getGlobalShortcutsByKey",
                          GLib.Variant("(i)", (key,)), None, Gio.DBusCallFlags.NONE, 10000, None)
    return reply.unpack()[0]


GNOME_PATH = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/vantrel-capture-screen/"


def gsettings(*arguments):
    """A value of the session's settings, read afresh by GNOME's own tool."""
    out = subprocess.run(["gsettings", "get", *arguments], check=True, capture_output=True, text=True).stdout
    return GLib.Variant.parse(None, out.strip(), None, None).unpack()


def gnome_bindings():
    """The custom shortcuts GNOME's settings daemon reads."""
    return gsettings("org.gnome.settings-daemon.plugins.media-keys", "custom-keybindings")


def gnome_binding(key):
    return gsettings("org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:" + GNOME_PATH, key)


def held(desktop, kde_key=KDE_KEY):
    """Whether the desktop's service holds Vantrel's screen shortcut."""
    if desktop == "kde":
        return bool(shortcuts_by_key(kde_key))
    return GNOME_PATH in gnome_bindings()


# Ctrl+Shift+2, as the person gives it on the desktop's own shortcut page.
OTHER_KEYS = {"keyCode": 19, "modifiers": 0x60000}
OTHER_KDE_KEY = 0x04000000 | ord("@")


def change_on_desktop(desktop):
    """The screen shortcut's keys changed to Ctrl+Shift+2 on the desktop's own shortcut page: KDE's
    Shortcuts page sets them as another program's, GNOME's writes the custom binding."""
    if desktop == "kde":
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        action = ["vantrel-capture-screen.desktop", "_launch", "Capture Screen", "Capture Screen"]
        bus.call_sync("org.kde.kglobalaccel", "/kglobalaccel", "org.kde.KGlobalAccel", "setForeignShortcut",
                      GLib.Variant("(asai)", (action, [OTHER_KDE_KEY])), None, Gio.DBusCallFlags.NONE, 10000, None)
    else:
        subprocess.run(["gsettings", "set", "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:" +
                        GNOME_PATH, "binding", "<Control><Shift>2"], check=True)


# Keys the Capture page's recorder refuses, given on the desktop's own shortcut page: GNOME's binding
# text, or the Qt key codes KWin's service is given.
QT_ALT, QT_CTRL, QT_ESCAPE, QT_F4 = 0x08000000, 0x04000000, 0x01000000, 0x01000033
REFUSED_ON_DESKTOP = {
    "gnome": [("a key without Ctrl, Alt or Super", "Escape"),
              ("a key the desktop holds (Close Window)", "<Alt>F4"),
              ("a binding of 500 KB", "<Shift>" * (500 * 1024 // 7) + "1"),
              ("a binding of 1 MB", "<Shift>" * (1024 * 1024 // 7) + "1")],
    "kde": [("a key without Ctrl, Alt or Super", QT_ESCAPE),
            ("a key the desktop holds (Close Window)", QT_ALT | QT_F4)],
}
# A burst of changes on the desktop's side, alternating Ctrl+Shift+3 and Ctrl+Shift+4 and ending on
# Ctrl+Shift+4: GNOME's binding written 200 times, KWin's shortcut set as another program's 2,000
# times (each time its service sends its signal of the change).
BURST = {"gnome": 200, "kde": 2000}
BURST_KEYS = {"gnome": ["<Control><Shift>3", "<Control><Shift>4"],
              "kde": [QT_CTRL | ord("#"), QT_CTRL | ord("$")]}
BURST_LAST = {"keyCode": 21, "modifiers": 0x60000}
KDE_ACTION = ["vantrel-capture-screen.desktop", "_launch", "Capture Screen", "Capture Screen"]


def set_on_desktop(desktop, given):
    """One change on the desktop's own shortcut page, given as GNOME's binding text or KWin's key."""
    if desktop == "kde":
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        bus.call_sync("org.kde.kglobalaccel", "/kglobalaccel", "org.kde.KGlobalAccel", "setForeignShortcut",
                      GLib.Variant("(asai)", (KDE_ACTION, [given])), None, Gio.DBusCallFlags.NONE, 10000, None)
    else:
        # Through GSettings itself: a value this long is more than a command's argument may hold.
        binding = Gio.Settings.new_with_path("org.gnome.settings-daemon.plugins.media-keys.custom-keybinding",
                                             GNOME_PATH)
        binding.set_string("binding", given)
        Gio.Settings.sync()


def burst_on_desktop(desktop):
    """The burst of changes, each made as set_on_desktop makes one."""
    keys = BURST_KEYS[desktop]
    if desktop == "kde":
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        for i in range(BURST[desktop]):
            bus.call_sync("org.kde.kglobalaccel", "/kglobalaccel", "org.kde.KGlobalAccel", "setForeignShortcut",
                          GLib.Variant("(asai)", (KDE_ACTION, [keys[i % 2]])), None, Gio.DBusCallFlags.NONE,
                          10000, None)
    else:
        binding = Gio.Settings.new_with_path("org.gnome.settings-daemon.plugins.media-keys.custom-keybinding",
                                             GNOME_PATH)
        for i in range(BURST[desktop]):
            binding.set_string("binding", keys[i % 2])
        Gio.Settings.sync()


def later_launch_seconds(program, env):
    """How long a later launch takes to hand its switch to the running Vantrel and end; infinite when
    it fails (the running Vantrel did not answer it)."""
    started = time.monotonic()
    try:
        subprocess.run([program, "--settings"], env=env, check=True, timeout=30, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    except (subprocess.CalledProcessError, subprocess.TimeoutExpired):
        return float("inf")
    return time.monotonic() - started


class BusCalls:
    """The method calls made on the session bus to `destination`, watched by dbus-monitor from now on;
    from() counts those a process made (through any of its connections)."""

    def __init__(self, destination):
        self._lines = []
        self._monitor = subprocess.Popen(
            ["dbus-monitor", "--session", "type='method_call',destination='%s'" % destination],
            stdout=subprocess.PIPE, text=True)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        # dbus-monitor says it became a monitor before it shows anything else.
        wlrig.wait_for("dbus-monitor", lambda: self._lines, 30)

    def _read(self):
        for line in self._monitor.stdout:
            self._lines.append(line)

    def stop(self):
        self._monitor.terminate()
        self._monitor.wait(30)
        self._reader.join(30)

    def from_process(self, pid):
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        names = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                              None, None, Gio.DBusCallFlags.NONE, 10000, None).unpack()[0]
        senders = set()
        for name in names:
            if not name.startswith(":"):
                continue
            try:
                if bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                 "GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)), None,
                                 Gio.DBusCallFlags.NONE, 10000, None).unpack()[0] == pid:
                    senders.add(name)
            except GLib.Error:
                pass
        return [line for line in self._lines
                if line.startswith("method call") and line.split("sender=")[1].split()[0] in senders]


def main():
    vantrel = sys.argv[1]
    scratch = tempfile.mkdtemp(prefix="vantrel-wlkeys-")
    support, inbox, prefs = (os.path.join(scratch, n) for n in ("support", "inbox", "prefs"))
    for folder in (support, inbox, prefs):
        os.makedirs(folder)
    with open(os.path.join(support, "settings.json"), "w") as f:
        json.dump({"hasSeenWelcome": True, "captureScreenKeys": SCREEN_KEYS}, f)
    env = dict(os.environ, VANTREL_SUPPORT_DIR=support, VANTREL_INBOX_DIR=inbox, VANTREL_PREFS_DIR=prefs,
               QT_QPA_PLATFORM="xcb")

    def settings():
        try:
            with open(os.path.join(support, "settings.json")) as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def records(event):
        try:
            with open(os.path.join(support, "diagnostics.jsonl")) as f:
                return [r for r in (json.loads(line) for line in f if line.strip()) if r.get("event") == event]
        except OSError:
            return []

    entry = os.path.join(os.environ["XDG_DATA_HOME"], "kglobalaccel", "vantrel-capture-screen.desktop")
    with wlrig.Rig() as rig:
        service = "KWin's service" if rig.desktop == "kde" else "GNOME's settings daemon"
        # On KDE the compositor, which serves the shortcut service, is busy (stopped) as Vantrel starts:
        # the key's registration goes unanswered, and is asked again once KWin answers.
        kwin = service_pid("org.kde.kglobalaccel") if rig.desktop == "kde" else None
        if kwin:
            os.kill(kwin, signal.SIGSTOP)
        app = subprocess.Popen([vantrel], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            if kwin:
                try:
                    wlrig.wait_for("the key unanswered by the stopped compositor",
                                   lambda: records("hotkey-unanswered"), 60)
                finally:
                    os.kill(kwin, signal.SIGCONT)
            wlrig.wait_for("Vantrel watching its inbox", lambda: records("inbox-watching"), 60)
            wlrig.wait_for("the shortcut in " + service, lambda: held(rig.desktop), 30)
            if rig.desktop == "kde":
                assert os.path.exists(entry), entry
            else:
                assert gnome_binding("binding") == "<Control><Shift>1", gnome_binding("binding")
            assert records("hotkey-refused") == [], records("hotkey-refused")
            print("ok - the recorded key is a shortcut of " + service)
            if kwin:
                print("ok - a key the busy compositor left unanswered is asked again and taken")

            window = rig.text_window()
            rig.type("ab")
            window.wait_text("ab")
            rig.key("ctrl+shift+1")
            wlrig.wait_for("the screen shortcut", lambda: [r for r in records("hotkey") if r.get("mode") == "screen"],
                           60)
            wlrig.wait_for("the capture it started", lambda: records("capture"), 120)
            rig.type("c")
            window.wait_text("abc")
            window.close()
            print("ok - pressed while a native Wayland window has the focus, the key takes the shot and the "
                  "focus stays")

            change_on_desktop(rig.desktop)
            wlrig.wait_for("the desktop's keys in the settings", lambda: {k: (settings().get("captureScreenKeys") or {}).get(k) for k in OTHER_KEYS} == OTHER_KEYS,
                           60)
            if rig.desktop == "kde":
                wlrig.wait_for("the new keys held by " + service, lambda: held("kde", OTHER_KDE_KEY), 30)
            else:
                wlrig.wait_for("the new keys in the binding", lambda: gnome_binding("binding") == "<Control><Shift>2", 30)
            assert [r for r in records("hotkey-changed-on-desktop") if r.get("mode") == "screen"], \
                records("hotkey-changed-on-desktop")
            print("ok - keys changed on the desktop's own shortcut page go into the settings")

            def screen_keys():
                return {k: (settings().get("captureScreenKeys") or {}).get(k) for k in OTHER_KEYS}

            def restored():
                if rig.desktop == "kde":
                    return held("kde", OTHER_KDE_KEY)
                return gnome_binding("binding") == "<Control><Shift>2"

            for what, given in REFUSED_ON_DESKTOP[rig.desktop]:
                refusals = len(records("hotkey-change-on-desktop-refused"))
                set_on_desktop(rig.desktop, given)
                seconds = later_launch_seconds(vantrel, env)
                assert seconds < 1.0, "%s: a later launch took %.2f s" % (what, seconds)
                refused = lambda: len(records("hotkey-change-on-desktop-refused")) > refusals  # noqa: E731
                # On a loaded machine Vantrel may still be registering the keys it took from the
                # desktop a moment ago: that registration then replaces the keys given here before
                # Vantrel has judged them, and the desktop holds the person's keys again with nothing
                # to refuse. The person would give them once more; so does the test.
                for _ in range(2):
                    if wlrig.within("the refusal of " + what, refused, 20) or not restored():
                        break
                    set_on_desktop(rig.desktop, given)
                wlrig.wait_for("the refusal of " + what, refused, 60)
                refusal = records("hotkey-change-on-desktop-refused")[-1]
                assert refusal.get("mode") == "screen", refusal
                wlrig.wait_for("the person's keys back in the desktop's binding after " + what, restored, 30)
                assert screen_keys() == OTHER_KEYS, (what, settings().get("captureScreenKeys"))
                print("ok - %s given on the desktop's page is refused, the settings and the binding keep the "
                      "person's keys, and a later launch is answered in %.2f s" % (what, seconds))

            taken = len(records("hotkey-changed-on-desktop"))
            calls = BusCalls("org.kde.kglobalaccel" if rig.desktop == "kde" else "ca.desrt.dconf")
            burst = threading.Thread(target=burst_on_desktop, args=(rig.desktop,))
            burst.start()
            seconds = later_launch_seconds(vantrel, env)
            burst.join()
            assert seconds < 1.0, "a later launch during the burst took %.2f s" % seconds
            wlrig.wait_for("the burst's last keys in the settings",
                           lambda: {k: (settings().get("captureScreenKeys") or {}).get(k) for k in BURST_LAST} ==
                           BURST_LAST, 60)
            if rig.desktop == "kde":
                wlrig.wait_for("the burst's last keys held by " + service, lambda: held("kde", BURST_KEYS["kde"][1]), 30)
            else:
                wlrig.wait_for("the burst's last keys in the binding",
                               lambda: gnome_binding("binding") == BURST_KEYS["gnome"][1], 30)
            # What the burst's last keys made Vantrel do has run its course: one more later launch
            # is answered after it.
            assert later_launch_seconds(vantrel, env) < 1.0
            calls.stop()
            changes = len(records("hotkey-changed-on-desktop")) - taken
            back = calls.from_process(app.pid)
            assert 1 <= changes <= 3, "%d changes of the settings for %d on the desktop" % (changes, BURST[rig.desktop])
            assert len(back) <= 30, "%d calls back to %s:\n%s" % (len(back), service, "".join(back[:40]))
            print("ok - %d changes on the desktop's side are taken %d time(s), with %d call(s) back to %s, and a "
                  "later launch is answered in %.2f s meanwhile" % (BURST[rig.desktop], changes, len(back), service,
                                                                   seconds))
        finally:
            if app.poll() is None:
                app.terminate()
                app.wait(30)
        wlrig.wait_for("the shortcut out of " + service,
                       lambda: not held(rig.desktop, BURST_KEYS["kde"][1]) and not held(rig.desktop, OTHER_KDE_KEY) and
                       not held(rig.desktop), 30)
        assert not os.path.exists(entry), entry
        print("ok - quitting takes the shortcut out of " + service)
    shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
