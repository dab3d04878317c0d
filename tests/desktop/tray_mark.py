"""The application's mark in a real X system tray (trayer), as a person sees it on the screen: drawn
once over the tray's own background, also after the tray was restarted under the running
application and after the application was started again. Run inside scripts/desktop-session (with
or without its compositor); the argument is the vantrel program."""
import os
import re
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "atspi"))
from atspi_support import PrivateHome, stop, wait_for  # noqa: E402

TRAYER = ["trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
          "--SetDockType", "true", "--SetPartialStrut", "true", "--transparent", "false",
          "--tint", "0x303030"]



def panel():
    """The tray's window on the screen: (x, y, width, height), or None."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    for line in tree.splitlines():
        if '"panel"' in line:
            m = re.search(r"(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)", line)
            if m:
                w, h, x, y = map(int, m.groups())
                return x, y, w, h
    return None


def pixels(area):
    """The screen's pixels in `area` as rows of (r, g, b)."""
    x, y, w, h = area
    out = subprocess.run(["import", "-silent", "-window", "root", "-crop", "%dx%d+%d+%d" % (w, h, x, y),
                          "+repage", "-depth", "8", "txt:-"], capture_output=True, text=True).stdout
    grid = [[None] * w for _ in range(h)]
    for line in out.splitlines()[1:]:
        m = re.match(r"(\d+),(\d+): \((\d+),(\d+),(\d+)", line)
        if m:
            px, py, r, g, b = map(int, m.groups())
            if px < w and py < h:
                grid[py][px] = (r, g, b)
    return grid


def dark(c):
    return c is not None and sum(c) < 200


def mark_area():
    """The icon's square at the right end of the tray, once the mark is drawn in it."""
    p = panel()
    if not p or p[2] < 20:
        return None
    x, y, w, h = p
    # The icon's own window inside the tray's last square (the tray draws the pixel or two around it).
    side = min(w, h) - 4
    area = (x + w - side - 2, y + 2, side, side)
    grid = pixels(area)
    if any(None in row for row in grid):
        return None
    return (area, grid) if sum(dark(c) for row in grid for c in row) >= 10 else None


def settled_mark():
    """The mark's pixels once two pictures in a row agree (the tray and the mark have drawn)."""
    last = [None]

    def same_twice():
        found = mark_area()
        if not found:
            return None
        ok = last[0] is not None and last[0] == found[1]
        last[0] = found[1]
        return found if ok else None

    return wait_for("the mark in the tray", same_twice)


def differing(a, b):
    return sum(1 for ra, rb in zip(a, b) for ca, cb in zip(ra, rb)
               if sum(abs(p - q) for p, q in zip(ca, cb)) > 60)


def problem(first, now):
    """What is wrong with the mark now against the mark as first drawn; None when nothing is."""
    corners = [now[0][0], now[0][-1], now[-1][0], now[-1][-1]]
    if any(c != first[0][0] for c in corners):
        return "the tray's background is not behind the mark: %s vs %s" % (corners, first[0][0])
    changed = differing(first, now)
    if changed > 4:
        return "%d pixels differ from the mark as first drawn" % changed
    return None


def check(name, first):
    """Waits for the mark to be drawn as it was first (once, over the tray's background)."""
    seen = [None]

    def right():
        found = mark_area()
        if not found:
            seen[0] = "no mark"
            return False
        seen[0] = problem(first, found[1])
        return seen[0] is None

    try:
        wait_for(name, right)
    except AssertionError:
        if os.environ.get("TRAY_MARK_PICTURES"):
            subprocess.run(["import", "-silent", "-window", "root", os.environ["TRAY_MARK_PICTURES"] + "-" +
                            name.replace(" ", "-") + ".png"])
        raise AssertionError("%s: %s" % (name, seen[0]))
    print("ok -", name)


def start(program, env):
    return subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    program = sys.argv[1]
    home = PrivateHome("vantrel-tray-")
    env = home.env
    pids = dict(word.split("=", 1) for word in os.environ.get("VANTREL_SESSION_PIDS", "").split() if "=" in word)
    if "trayer" not in pids:
        raise AssertionError("the session has no tray")

    app = start(program, env)
    trayer = None
    try:
        _, first = settled_mark()

        # The tray is restarted under the running application: it joins the new tray.
        os.kill(int(pids["trayer"]), signal.SIGTERM)
        wait_for("the old tray to go", lambda: panel() is None)
        trayer = subprocess.Popen(TRAYER, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        check("after the tray restarted", first)

        # The application is started again with this tray.
        app.terminate()
        app.wait(timeout=15)
        wait_for("the mark to leave", lambda: mark_area() is None)
        app = start(program, env)
        check("after the application started again", first)
    finally:
        stop(app, 15)
        if trayer:
            trayer.terminate()
            trayer.wait()
        home.remove()


if __name__ == "__main__":
    main()
