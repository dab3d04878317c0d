"""Vantrel's global shortcuts in a headless GNOME or KDE Wayland session (tests/support/with-wayland):
the recorded keys become custom shortcuts of GNOME's settings daemon (gsd-media-keys, which the
session runs) or command shortcuts of KWin's shortcut service, so a key pressed while a native
Wayland window has the focus reaches Vantrel (which runs through XWayland, as in a real session),
the focus stays where it was, a key changed on the desktop's own shortcut page goes into the settings,
and quitting takes the shortcuts out of the service again. On KDE, KWin is busy (stopped) as Vantrel
starts, so that the first registration goes unanswered. The argument
is the vantrel program."""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile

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
        finally:
            if app.poll() is None:
                app.terminate()
                app.wait(30)
        wlrig.wait_for("the shortcut out of " + service,
                       lambda: not held(rig.desktop, OTHER_KDE_KEY) and not held(rig.desktop), 30)
        assert not os.path.exists(entry), entry
        print("ok - quitting takes the shortcut out of " + service)
    shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
