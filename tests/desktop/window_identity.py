"""Whose windows Vantrel's are, as the desktop reads them, in a headless Wayland session of GNOME or
KDE (tests/support/with-wayland), with Vantrel's desktop entry and icon installed as `make run`
installs them. Every window of Vantrel's (through XWayland) carries Vantrel's mark as its icon
(_NET_WM_ICON, read by KWin's title bars and by GNOME for a window without an entry) and names the
entry (_GTK_APPLICATION_ID, _KDE_NET_WM_DESKTOP_FILE); GNOME Shell takes the window as the entry's
application, whose icon is Vantrel's own; KWin reads the entry's name from the window. The arguments
are the vantrel program and the source tree."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

import wlrig

MARK_PURPLE = (0x4D, 0x14, 0x8C)


def install_entry(source, program):
    """The desktop entry and its icon where the desktop looks (as scripts/run installs them)."""
    data = os.environ.get("XDG_DATA_HOME") or os.path.join(os.environ["HOME"], ".local", "share")
    apps = os.path.join(data, "applications")
    icons = os.path.join(data, "icons", "hicolor", "scalable", "apps")
    os.makedirs(apps, exist_ok=True)
    os.makedirs(icons, exist_ok=True)
    with open(os.path.join(source, "app", "shell", "vantrel.desktop.in")) as f:
        entry = f.read().replace("@EXEC@", program)
    with open(os.path.join(apps, "vantrel.desktop"), "w") as f:
        f.write(entry)
    shutil.copy(os.path.join(source, "app", "shell", "vantrel.svg"), os.path.join(icons, "vantrel.svg"))
    return entry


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
    entry = install_entry(source, program)
    assert "\nIcon=vantrel\n" in entry, entry
    scratch = tempfile.mkdtemp(prefix="vantrel-identity-")
    support = os.path.join(scratch, "support")
    env = wlrig.vantrel_home(scratch, {"hasSeenWelcome": True})
    app = subprocess.Popen([program, "--settings"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        with wlrig.Rig() as rig:
            shown = wlrig.wait_for("Vantrel's settings window",
                                   lambda: [w for w in rig.windows() if w.get("pid") == app.pid and w["xwayland"]], 60)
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
                        })""" % app.pid) if a["id"] == "vantrel.desktop"), None), 30)
                assert app_of["icon"] == "vantrel", app_of
                print("ok - GNOME Shell shows the window as Vantrel's application, with Vantrel's icon")
            else:
                names = rig._kwin_script("workspace.clientList().filter(w => w.pid === %d).map(w => w.desktopFileName)"
                                         % app.pid)
                assert names and all(n == "vantrel" for n in names), names
                print("ok - KWin reads the desktop entry's name from Vantrel's window")
    finally:
        if app.poll() is None:
            app.terminate()
            try:
                app.wait(15)
            except subprocess.TimeoutExpired:
                app.kill()
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
