"""Whose windows Vantrel's are, as the desktop reads them, in a headless Wayland session of GNOME or
KDE (tests/support/with-wayland), Vantrel started by `make run`'s own script (scripts/run, in a copy
of the tree beside the built program) into the session that already runs, so that its desktop entry
and icon are installed after the desktop read its icon themes. Every window of Vantrel's (through
XWayland) carries Vantrel's mark as its icon (_NET_WM_ICON, read by GNOME for a window without an
entry) and names the entry (_GTK_APPLICATION_ID, _KDE_NET_WM_DESKTOP_FILE); GNOME Shell takes the
window as the entry's application, whose icon is Vantrel's own; KWin reads the entry's name from the
window, takes the entry's icon for it (where the entry names an icon KWin takes it from the icon
theme, never from the window) and draws Vantrel's mark in the window's title bar. The arguments are
the vantrel program and the source tree."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

import wlrig

MARK_PURPLE = (0x4D, 0x14, 0x8C)


def make_run_tree(source, program, scratch):
    """A copy of what `make run` runs after its build: its script and the entry's files, and the built
    program where the build puts it."""
    tree = os.path.join(scratch, "tree")
    for name in ("scripts/run", "app/shell/vantrel.desktop.in", "app/shell/vantrel.svg"):
        os.makedirs(os.path.dirname(os.path.join(tree, name)), exist_ok=True)
        shutil.copy(os.path.join(source, name), os.path.join(tree, name))
    os.makedirs(os.path.join(tree, "build", "bin"))
    os.symlink(program, os.path.join(tree, "build", "bin", "vantrel"))
    return tree


def installed_entry():
    data = os.environ.get("XDG_DATA_HOME") or os.path.join(os.environ["HOME"], ".local", "share")
    with open(os.path.join(data, "applications", "vantrel.desktop")) as f:
        return f.read()


def client_top(window):
    """Where the X window's own content begins on the screen, below its title bar."""
    out = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
    return int(re.search(r"Absolute upper-left Y:\s*(-?\d+)", out).group(1))


def near(pixel, colour, by=60):
    return sum(abs(a - b) for a, b in zip(pixel, colour)) <= by


def x_windows(title):
    """The X ids of the top-level windows of that title (through XWayland)."""
    out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    return [line.split()[0] for line in out.splitlines() if '"%s"' % title in line]


def prop(window, name, form=None):
    return subprocess.run(["xprop", "-id", window] + (["-f", name, form] if form else []) + [name],
                          capture_output=True, text=True).stdout


def icon_pixels(window):
    """The ARGB pixels of the window's largest icon, or nothing."""
    out = prop(window, "_NET_WM_ICON", "32c")  # as numbers, not xprop's drawing of it
    numbers = [int(n, 16) if n.startswith("0x") else int(n) for n in re.findall(r"0x[0-9a-f]+|\d+", out.split("=", 1)[-1])]
    best, at = [], 0
    while at + 2 <= len(numbers):
        w, h = numbers[at], numbers[at + 1]
        pixels = numbers[at + 2:at + 2 + w * h]
        if w * h > 0 and len(pixels) == w * h and len(pixels) > len(best):
            best = pixels
        at += 2 + w * h
    return best


def main():
    program, source = sys.argv[1:3]
    scratch = tempfile.mkdtemp(prefix="vantrel-identity-")
    tree = make_run_tree(source, program, scratch)
    env = wlrig.vantrel_home(scratch, {"hasSeenWelcome": True})
    run = subprocess.Popen(["bash", os.path.join(tree, "scripts", "run"), "--settings"], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        pid = wlrig.wait_for("Vantrel started by scripts/run", lambda: next(
            (p for p, parent, name in wlrig.processes() if parent == run.pid and name == "vantrel"), None), 60)
        entry = installed_entry()
        assert "\nIcon=vantrel\n" in entry, entry
        with wlrig.Rig() as rig:
            shown = wlrig.wait_for("Vantrel's settings window",
                                   lambda: [w for w in rig.windows() if w.get("pid") == pid and w["xwayland"]], 60)
            title = shown[0]["title"]
            ids = wlrig.wait_for("the X window " + title, lambda: x_windows(title), 30)
            for window in ids:
                for name in ("_GTK_APPLICATION_ID", "_KDE_NET_WM_DESKTOP_FILE"):
                    assert '= "vantrel"' in prop(window, name), (name, prop(window, name))
                pixels = icon_pixels(window)
                assert pixels, prop(window, "_NET_WM_ICON")[:200]
                purple = [p for p in pixels if ((p >> 16) & 255, (p >> 8) & 255, p & 255) == MARK_PURPLE]
                assert len(purple) > len(pixels) // 4, "the icon is not Vantrel's mark"
            print("ok - Vantrel's window carries its mark as its icon and names its desktop entry")
            if rig.desktop == "gnome":
                app_of = wlrig.wait_for("GNOME Shell taking the window as Vantrel's application", lambda: next(
                    (a for a in rig.eval("""global.get_window_actors().map(a => a.meta_window)
                        .filter(w => w.get_pid() === %d).map(w => {
                            const app = imports.gi.Shell.WindowTracker.get_default().get_window_app(w);
                            const info = app ? app.get_app_info() : null;
                            return {id: app ? app.get_id() : null,
                                    icon: info && info.get_icon() ? info.get_icon().to_string() : null};
                        })""" % pid) if a["id"] == "vantrel.desktop"), None), 30)
                assert app_of["icon"] == "vantrel", app_of
                print("ok - GNOME Shell shows the window as Vantrel's application, with Vantrel's icon")
            else:
                names = rig._kwin_script("workspace.clientList().filter(w => w.pid === %d).map(w => w.desktopFileName)"
                                         % pid)
                assert names and all(n == "vantrel" for n in names), names
                print("ok - KWin reads the desktop entry's name from Vantrel's window")
                # KWin takes the icon the entry names from the icon theme of the running session.
                icons = rig._kwin_script("workspace.clientList().filter(w => w.pid === %d).map(w => String(w.icon))"
                                         % pid)
                assert icons and all('QIcon("vantrel"' in i for i in icons), icons
                print("ok - KWin found the entry's icon, installed after the session started")
                # Its title bar shows the mark: the band above the window's own content, at its left.
                frame = rig._kwin_script("""(w => ({x: w.frameGeometry.x, y: w.frameGeometry.y}))(
                    workspace.clientList().find(w => w.pid === %d && w.caption === %s))""" % (pid, json.dumps(title)))
                frame["top"] = client_top(ids[0])
                assert frame["top"] - frame["y"] >= 16, frame  # a title bar is drawn
                seen = [0]

                def marked():
                    picture = wlrig.Picture(rig.screenshot(os.path.join(scratch, "screen.png")))
                    seen[0] = sum(near(picture.pixel(x, y), MARK_PURPLE) for x in range(frame["x"], frame["x"] + 48)
                                  for y in range(frame["y"], frame["top"]))
                    return seen[0] >= 20
                assert wlrig.within("the mark in the title bar", marked, 30), \
                    "the title bar shows no mark (%d pixels of its purple)" % seen[0]
                print("ok - KWin's title bar shows Vantrel's mark")
    finally:
        wlrig.stop(run, 30)  # the script passes the end on to Vantrel
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
