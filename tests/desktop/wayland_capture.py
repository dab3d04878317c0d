"""Captures in a headless Wayland session (tests/support/with-wayland gnome|kde), where Vantrel runs
through XWayland. The arguments are the vantrel program and the capture program.

- The capture program through XWayland's X display reads only black: it fails with its sentence and
  writes nothing.
- In the Wayland session it takes the picture through the desktop's own Screenshot portal (GNOME
  answers once the session gave the permission; KDE's answers without asking). The portal leaves its
  own file in the Pictures folder: the capture program removes that file alone, and every file the
  person had there stays.
- Vantrel's capture shortcut, pressed while its window has the focus: the picture through the portal
  becomes a shot in the Shot Log; the same capture on the X road (no Wayland variables) fails with
  the black sentence and never becomes a shot.
- GNOME, screenshots refused (the person once answered "Deny"): the capture's record names the
  refusal and how to be asked again, and a window of Vantrel's says so.
- KDE: KWin draws title bars on Vantrel's windows (its default decoration).
- Vantrel ended with SIGTERM while a selection waits in the desktop's own dialog: no capture process
  it started remains."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

import wlrig

BLACK = "the screen could not be read through XWayland: the picture came back all black"
REFUSED = 'the desktop refused the screenshot: "Deny" was chosen when it asked "Allow Applications to Take Screenshots?"'
PERMISSION_STORE = ["gdbus", "call", "--session", "--dest", "org.freedesktop.impl.portal.PermissionStore",
                    "--object-path", "/org/freedesktop/impl/portal/PermissionStore", "--method",
                    "org.freedesktop.impl.portal.PermissionStore.SetPermission", "screenshot", "true", "screenshot", ""]
# Ctrl+Shift+1 and Ctrl+Shift+2 (the codes and modifier bits of the settings file).
SCREEN_KEYS = {"keyCode": 18, "modifiers": 0x60000}
SELECTION_KEYS = {"keyCode": 19, "modifiers": 0x60000}


def x_road(env):
    """The environment of a program that knows of no Wayland session: only the X display."""
    env = dict(env)
    env.pop("WAYLAND_DISPLAY", None)
    env["XDG_SESSION_TYPE"] = "x11"
    return env


def not_black(path):
    picture = wlrig.Picture(path)
    return picture.width > 0 and any(picture.pixels)


class Home:
    """Vantrel's folders and environment for one run."""

    def __init__(self, prefix, settings):
        self.scratch = tempfile.mkdtemp(prefix=prefix)
        self.support, self.inbox, self.prefs = (os.path.join(self.scratch, n) for n in ("support", "inbox", "prefs"))
        self.home = os.path.join(self.scratch, "home")
        for folder in (self.support, self.inbox, self.prefs, self.home):
            os.makedirs(folder)
        with open(os.path.join(self.support, "settings.json"), "w") as f:
            json.dump(settings, f)
        self.env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                        XDG_DATA_HOME=os.path.join(self.home, ".local", "share"), VANTREL_SUPPORT_DIR=self.support,
                        VANTREL_INBOX_DIR=self.inbox, VANTREL_PREFS_DIR=self.prefs, QT_QPA_PLATFORM="xcb")
        if os.environ.get("XDG_CURRENT_DESKTOP", "").upper().startswith("KDE"):
            # Vantrel's shortcuts become KDE command shortcuts, whose desktop entries KWin's shortcut
            # service looks for in the session's own data folder.
            self.env["XDG_DATA_HOME"] = os.environ["XDG_DATA_HOME"]

    def lines(self, name):
        try:
            with open(os.path.join(self.support, name)) as f:
                return [json.loads(line) for line in f if line.strip()]
        except OSError:
            return []

    def records(self, event):
        return [r for r in self.lines("diagnostics.jsonl") if r.get("event") == event]

    def remove(self):
        shutil.rmtree(self.scratch, ignore_errors=True)


def descendants(root):
    """(pid, parent, name) of every process below `root`."""
    table = wlrig.processes()
    out, parents = [], [root]
    while parents:
        parent = parents.pop()
        for p in table:
            if p[1] == parent:
                out.append(p)
                parents.append(p[0])
    return out


def pictures():
    """The session's Pictures folder, where the desktops' portals leave their screenshots."""
    result = subprocess.run(["xdg-user-dir", "PICTURES"], capture_output=True, text=True)
    return result.stdout.strip() or os.path.join(os.environ["HOME"], "Pictures")


def tool_through_portal(tool, target):
    """The capture program in the session, through the desktop's own portal: its status and its error
    output. The person's files in the Pictures folder (among them an earlier screenshot) all stay,
    and the portal's own file there is gone."""
    folder = pictures()
    os.makedirs(folder, exist_ok=True)
    for name in ("Screenshot_20260101_120000.png", "notes.txt"):
        with open(os.path.join(folder, name), "w") as f:
            f.write("the person's own " + name)
    before = sorted(os.listdir(folder))
    result = subprocess.run([tool, "-x", target], capture_output=True, text=True, timeout=120)
    assert sorted(os.listdir(folder)) == before, (before, os.listdir(folder))
    for name in ("Screenshot_20260101_120000.png", "notes.txt"):
        with open(os.path.join(folder, name)) as f:
            assert f.read() == "the person's own " + name
    return result.returncode, result.stderr


def title_bar(title):
    """The height of the title bar the window manager draws above the X window `title`
    (_NET_FRAME_EXTENTS); nothing before it set one."""
    result = subprocess.run(["xprop", "-name", title, "_NET_FRAME_EXTENTS"], capture_output=True, text=True)
    if "=" not in result.stdout:
        return None
    return [int(n) for n in result.stdout.split("=")[1].split(",")][2]


def launch(vantrel, home, env):
    app = subprocess.Popen([vantrel], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wlrig.wait_for("Vantrel watching its inbox", lambda: home.records("inbox-watching"), 60)
    return app


def press_until_recorded(rig, home, combo, mode):
    """Presses the shortcut while Vantrel's window has the focus, until Vantrel records it once more."""
    seen = len([r for r in home.records("hotkey") if r.get("mode") == mode])
    for _ in range(5):
        rig.key(combo)
        try:
            return wlrig.wait_for("the %s shortcut" % mode,
                                  lambda: [r for r in home.records("hotkey") if r.get("mode") == mode][seen:], 10)
        except TimeoutError:
            continue
    raise AssertionError("Vantrel never saw the %s shortcut" % mode)


def main():
    vantrel, tool = sys.argv[1:3]
    scratch = tempfile.mkdtemp(prefix="vantrel-wlcapture-")
    with wlrig.Rig() as rig:
        # The capture program alone, on the X road through XWayland: black, refused.
        black = os.path.join(scratch, "black.png")
        result = subprocess.run([tool, "-x", black], env=x_road(os.environ), capture_output=True, text=True,
                                timeout=120)
        assert (result.returncode, result.stderr) == (1, BLACK + "\n"), result
        assert not os.path.exists(black)
        print("ok - through XWayland the capture program refuses its all-black picture")

        # Through the desktop's own Screenshot portal, a window on the screen (KWin alone, without a
        # desktop shell, shows black).
        shot = os.path.join(scratch, "portal.png")
        window = rig.text_window()
        try:
            result = tool_through_portal(tool, shot)
        finally:
            window.close()
        assert result == (0, ""), result
        assert not_black(shot), "the portal's picture is black"
        print("ok - in the Wayland session the capture program's picture comes through the desktop's portal, "
              "which leaves no file of its own and the person's files as they were")

        # Vantrel, its shortcut pressed while its window (the welcome tour) has the focus.
        settings = {"captureScreenKeys": SCREEN_KEYS, "captureSelectionKeys": SELECTION_KEYS}
        home = Home("vantrel-wlcapture-", settings)
        app = launch(vantrel, home, home.env)
        try:
            press_until_recorded(rig, home, "ctrl+shift+1", "screen")
            capture = wlrig.wait_for("the capture", lambda: home.records("capture"), 120)[0]
            assert capture.get("status") == "0", capture
            wlrig.wait_for("the shot in the Shot Log", lambda: home.lines("shots.jsonl"), 120)
            print("ok - a capture through the Screenshot portal becomes a shot")
            if rig.desktop == "kde":
                wlrig.wait_for("the welcome tour's frame", lambda: title_bar("Welcome to Vantrel") is not None, 30)
                top = title_bar("Welcome to Vantrel")
                assert top > 0, top
                print("ok - KWin draws a title bar on Vantrel's window (%d px)" % top)
            if rig.desktop == "gnome":
                # The person once answered "Deny": every screenshot is refused.
                subprocess.run(PERMISSION_STORE + ["['no']"], check=True, capture_output=True)
                try:
                    press_until_recorded(rig, home, "ctrl+shift+1", "screen")
                    refused = wlrig.wait_for("the refused capture", lambda: home.records("capture")[1:], 120)[0]
                    assert refused.get("status") == "1" and refused.get("stderr", "").startswith(REFUSED), refused
                    assert "DeletePermission screenshot screenshot" in refused["stderr"], refused
                    rig.window("Capture Failed", 30)
                    print("ok - a refused screenshot is said in a window of Vantrel's, with how to allow it again")
                finally:
                    subprocess.run(PERMISSION_STORE + ["['yes']"], check=True, capture_output=True)
        finally:
            wlrig.stop(app, 30)
            home.remove()

        home = Home("vantrel-wlcapture-", settings)
        app = launch(vantrel, home, x_road(home.env))
        try:
            press_until_recorded(rig, home, "ctrl+shift+1", "screen")
            capture = wlrig.wait_for("the capture", lambda: home.records("capture"), 120)[0]
            assert capture.get("status") == "1" and capture.get("stderr") == BLACK, capture
            # The card of any shot would have come before the capture's record is written; nothing came.
            assert home.lines("shots.jsonl") == [], home.lines("shots.jsonl")
            assert os.listdir(home.inbox) == [], os.listdir(home.inbox)
            print("ok - a black picture never becomes a shot")
        finally:
            wlrig.stop(app, 30)
            home.remove()

        # A selection waits in the desktop's own dialog; SIGTERM ends Vantrel and the capture program.
        home = Home("vantrel-wlcapture-", settings)
        app = launch(vantrel, home, home.env)
        try:
            press_until_recorded(rig, home, "ctrl+shift+2", "selection")
            started = wlrig.wait_for("the capture program",
                                     lambda: [p for p in descendants(app.pid) if p[2] == "vantrel-screenc"], 60)
            below = descendants(app.pid)
            app.terminate()
            app.wait(30)
            wlrig.wait_for("every capture process to end", lambda: not any(wlrig.running(p[0]) for p in below), 60)
            print("ok - after SIGTERM no capture process outlives Vantrel (%d were running)" % len(below))
            assert started
        finally:
            wlrig.stop(app, 30)
            home.remove()
    shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
