"""A window Vantrel opens for the person's own act, in a headless GNOME session
(tests/support/with-wayland gnome): a capture asked for by a custom shortcut of GNOME's settings
daemon (gsd-media-keys runs `vantrel --capture screen`, which hands it to the running Vantrel) while
a native window has the keyboard. With screenshots refused, its "Capture Failed" window comes up
with the keyboard as the act's answer: GNOME Shell neither holds it back as a window that demands
attention nor shows a "“Capture Failed” is ready" banner, and Escape, typed next, closes it.

The argument is the vantrel program. Skipped (77) elsewhere than in GNOME Shell."""
import os
import shutil
import stat
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import wayland_capture  # noqa: E402
import wlrig  # noqa: E402

MEDIA_KEYS = "org.gnome.settings-daemon.plugins.media-keys"
BINDING = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/vantrel-act/"


def gsettings(*arguments):
    subprocess.run(["gsettings", "set", *arguments], check=True, capture_output=True)


def banners(rig):
    """The titles and texts of GNOME Shell's notifications."""
    return rig.eval("Main.messageTray.getSources().flatMap(s => s.notifications.map(n => n.title + ': ' + "
                    "n.bannerBodyText))")


def notice(rig):
    """GNOME Shell's view of the "Capture Failed" window: whether it has the keyboard and whether it
    demands attention; nothing while there is none."""
    found = rig.eval("global.get_window_actors().map(a => a.meta_window).filter(w => w.get_title() === "
                     "'Capture Failed').map(w => [w.has_focus(), w.demands_attention])")
    return found[0] if found else None


def main():
    vantrel = sys.argv[1]
    if os.environ.get("VANTREL_SESSION_COMPOSITOR") != "gnome-shell":
        print("not a GNOME Shell session; skipped")
        return 77
    home = wayland_capture.Home("vantrel-act-", {"hasSeenWelcome": True})
    app = None
    try:
        with wlrig.Rig() as rig:
            app = wayland_capture.launch(vantrel, home, home.env)
            # The person once answered "Deny": every screenshot is refused.
            subprocess.run(wayland_capture.PERMISSION_STORE + ["['no']"], check=True, capture_output=True)
            # The shortcut runs Vantrel as the settings daemon runs any command, with this run's folders.
            launcher = os.path.join(home.scratch, "capture-screen")
            with open(launcher, "w") as f:
                f.write("#!/bin/sh\nexec env %s %s --capture screen\n" % (
                    " ".join("%s='%s'" % (k, home.env[k]) for k in ("HOME", "VANTREL_SUPPORT_DIR", "VANTREL_INBOX_DIR",
                                                                  "VANTREL_PREFS_DIR", "QT_QPA_PLATFORM")), vantrel))
            os.chmod(launcher, stat.S_IRWXU)
            path = MEDIA_KEYS + ".custom-keybinding:" + BINDING
            gsettings(path, "name", "Vantrel capture")
            gsettings(path, "command", launcher)
            gsettings(path, "binding", "<Control><Alt>k")
            gsettings(MEDIA_KEYS, "custom-keybindings", "['%s']" % BINDING)

            window = rig.text_window()
            rig.type("before")
            window.wait_text("before")
            # Pressed until the settings daemon, which reads the new binding in its own time, runs it.
            asked = len(home.records("capture"))
            wlrig.wait_for("the shortcut's capture", lambda: rig.key("ctrl+alt+k") or wlrig.within(
                "the capture", lambda: len(home.records("capture")) > asked, 5), 120)
            rig.window("Capture Failed", 60)
            # [has the keyboard, demands attention]
            wlrig.within("the Capture Failed window with the keyboard", lambda: notice(rig) == [True, False], 30)
            assert notice(rig) == [True, False], notice(rig)
            ready = [b for b in banners(rig) if "is ready" in b]
            assert not ready, ready
            print("ok - the Capture Failed window of a shortcut's capture comes with the keyboard, and no banner "
                  "says it is ready")
            rig.key("Escape")
            wlrig.wait_for("the Capture Failed window to close on Escape",
                           lambda: not [w for w in rig.windows() if w["title"] == "Capture Failed"], 30)
            assert not [b for b in banners(rig) if "is ready" in b], banners(rig)
            print("ok - Escape closes it")
    finally:
        subprocess.run(wayland_capture.PERMISSION_STORE + ["['yes']"], capture_output=True)
        wlrig.stop(app, 30)
        home.remove()
    return 0


if __name__ == "__main__":
    sys.exit(main())
