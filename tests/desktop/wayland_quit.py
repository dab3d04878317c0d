"""Vantrel quitting in a headless GNOME Wayland session (tests/support/with-wayland) while GNOME's
settings service (dconf) does not answer: the card's shot is still sent and logged, the screenshot
tools' preferences no longer point at the inbox, and the quit ends by itself within its bound, its
shortcut left for the next start to take over. The argument is the vantrel program."""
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
GNOME_PATH = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/vantrel-capture-screen/"
SHOT = "Screenshot 1.png"


def gnome_bindings():
    """The custom shortcuts GNOME's settings daemon reads, as GNOME's own tool reads them."""
    out = subprocess.run(["gsettings", "get", "org.gnome.settings-daemon.plugins.media-keys", "custom-keybindings"],
                         check=True, capture_output=True, text=True).stdout
    return GLib.Variant.parse(None, out.strip(), None, None).unpack()


def owner_pid(name):
    """The process that owns `name` on the session bus."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)), None, Gio.DBusCallFlags.NONE,
                          10000, None)
    return reply.unpack()[0]


def read_lines(path):
    try:
        with open(path) as f:
            return [json.loads(line) for line in f if line.strip()]
    except OSError:
        return []


def main():
    vantrel = sys.argv[1]
    scratch = tempfile.mkdtemp(prefix="vantrel-wlquit-")
    support, inbox, prefs = (os.path.join(scratch, n) for n in ("support", "inbox", "prefs"))
    for folder in (support, inbox, prefs):
        os.makedirs(folder)
    with open(os.path.join(support, "settings.json"), "w") as f:
        json.dump({"hasSeenWelcome": True, "captureScreenKeys": SCREEN_KEYS, "cardSeconds": 300}, f)
    env = dict(os.environ, VANTREL_SUPPORT_DIR=support, VANTREL_INBOX_DIR=inbox, VANTREL_PREFS_DIR=prefs,
               QT_QPA_PLATFORM="xcb")

    def records(event):
        return [r for r in read_lines(os.path.join(support, "diagnostics.jsonl")) if r.get("event") == event]

    def screencapture():
        try:
            with open(os.path.join(prefs, "com.apple.screencapture.json")) as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    with wlrig.Rig() as rig:
        if rig.desktop != "gnome":
            print("skip - GNOME's settings service only")
            sys.exit(77)
        app = subprocess.Popen([vantrel], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        stopped = None
        try:
            wlrig.wait_for("Vantrel watching its inbox", lambda: records("inbox-watching"), 60)
            wlrig.wait_for("the shortcut in GNOME's settings", lambda: GNOME_PATH in gnome_bindings(), 30)
            assert screencapture().get("location") == inbox, screencapture()
            picture = os.path.join(inbox, "." + SHOT)
            wlrig.write_png(picture, 320, 200, [bytes([0, 128, 128]) * 320] * 200)
            os.rename(picture, os.path.join(inbox, SHOT))
            wlrig.wait_for("the shot's card", lambda: records("card-shown"), 60)

            stopped = owner_pid("ca.desrt.dconf")
            os.kill(stopped, signal.SIGSTOP)
            app.terminate()
            app.wait(60)
            assert app.returncode == 0, app.returncode
        finally:
            if stopped:
                os.kill(stopped, signal.SIGCONT)
            if app.poll() is None:
                app.kill()
                app.wait(30)

        names = [r.get("event") for r in read_lines(os.path.join(support, "diagnostics.jsonl"))]
        print("events:", " ".join(names))
        logged = read_lines(os.path.join(support, "shots.jsonl"))
        assert len(logged) == 1 and logged[0].get("deliveries"), logged
        assert not os.path.exists(os.path.join(inbox, SHOT)), "the shot stayed in the inbox for a fresh card"
        print("ok - the card's shot was sent and logged although the settings service did not answer")
        assert all(value != inbox for value in screencapture().values()), screencapture()
        print("ok - the screenshot tools' preferences no longer point at the inbox")
        assert "quit-forced" not in names and names[-1] == "quit", names
        print("ok - the quit ended within its bound, its steps done")
        # The quit's order: the card's shot on its way before anything that waits on the desktop,
        # the screenshot tools' preferences put back after it.
        after = names[names.index("signal") + 1:]
        assert after[:1] == ["card-send"] and "screencapture-location" in after, after
        print("ok - the card's shot went first, the preferences back after it")
    shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
