"""Vantrel's global shortcuts in a headless KDE Wayland session (tests/support/with-wayland kde): the
recorded keys become command shortcuts of KWin's shortcut service, so a key pressed while a native
Wayland window has the focus reaches Vantrel (which runs through XWayland, as in a real session),
the focus stays where it was, and quitting takes the shortcuts out of the service again. The argument
is the vantrel program."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

import wlrig
from gi.repository import Gio, GLib

# Ctrl+Shift+1 for the screen (the code and modifier bits of the settings file).
SCREEN_KEYS = {"keyCode": 18, "modifiers": 0x60000}
# The same keys as KWin names them: Shift taken into the digit's character.
KDE_KEY = 0x04000000 | ord("!")


def shortcuts_by_key(key):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    reply = bus.call_sync("org.kde.kglobalaccel", "/kglobalaccel", "org.kde.KGlobalAccel", "getGlobalShortcutsByKey",
                          GLib.Variant("(i)", (key,)), None, Gio.DBusCallFlags.NONE, 10000, None)
    return reply.unpack()[0]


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

    def records(event):
        try:
            with open(os.path.join(support, "diagnostics.jsonl")) as f:
                return [r for r in (json.loads(line) for line in f if line.strip()) if r.get("event") == event]
        except OSError:
            return []

    entry = os.path.join(os.environ["XDG_DATA_HOME"], "kglobalaccel", "vantrel-capture-screen.desktop")
    with wlrig.Rig() as rig:
        if rig.desktop != "kde":
            print("ok - skipped: only KDE's shortcut service runs in this session")
            return
        app = subprocess.Popen([vantrel], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wlrig.wait_for("Vantrel watching its inbox", lambda: records("inbox-watching"), 60)
            wlrig.wait_for("the shortcut in KWin's service", lambda: shortcuts_by_key(KDE_KEY), 30)
            assert os.path.exists(entry), entry
            assert records("hotkey-refused") == [], records("hotkey-refused")
            print("ok - the recorded key is a command shortcut of KWin's service")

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
        finally:
            if app.poll() is None:
                app.terminate()
                app.wait(30)
        assert not os.path.exists(entry), entry
        assert shortcuts_by_key(KDE_KEY) == [], shortcuts_by_key(KDE_KEY)
        print("ok - quitting takes the shortcut out of KWin's service")
    shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
