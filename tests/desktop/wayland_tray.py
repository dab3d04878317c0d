"""Vantrel's tray menu in a headless KDE Wayland session (tests/support/with-wayland kde), with a
StatusNotifierItem watcher and host played by the rig (`wlrig.py tray-host`) on the session bus. The watcher comes after
Vantrel started, as the desktop's panel does after the programs started at login: the item registers
with it then. Each Activate and ContextMenu the host sends with a point of the screen opens the menu
at that point, while a maximised native Wayland window had the keyboard and the pointer; the open
menu has the keyboard (letters, arrows and Return work in it, a submenu too, and none reaches the
native window), and it closes on Escape, on a click outside and on the host's click again. A row
that opens no window (a pause, Resume Catching, Capture Screen), chosen by keys or by a click,
closes the menu, and the picture Capture Screen takes shows the window below where the menu was;
"capture sc" typed at machine pace and at a person's pace (a space once typing has begun is typed
too) and Return take Capture Screen. The menu asked for right after a click on the native window
took the keyboard from the settings window, both heard by Vantrel at once and the compositor slow to
give the menu the keyboard, opens and has it; with the settings window then behind the native
window, the menu closed by Escape gives the keyboard back to the native window, never to the
settings window, which stays behind it. Vantrel's own view of its windows is read through AT-SPI.
The argument is the vantrel program."""
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import wlrig
from gi.repository import Gio, GLib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "atspi"))

def read_line(process, deadline=wlrig.DEADLINE):
    if not select.select([process.stdout], [], [], deadline)[0]:
        raise TimeoutError("the stand-in watcher said nothing")
    return process.stdout.readline().strip()


def records_of(support, event):
    return [r for r in wlrig.records(support) if r.get("event") == event]


def menus():
    """The viewable top-level windows of the X display larger than 100 × 100 (the application's menus:
    no other window of it is open), as (x, y, width, height)."""
    found = []
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
    for line in tree.splitlines():
        words = line.split()
        if not words or not words[0].startswith("0x"):
            continue
        info = subprocess.run(["xwininfo", "-id", words[0]], capture_output=True, text=True).stdout
        if "IsViewable" not in info:
            continue
        values = {}
        for row in info.splitlines():
            if ":" in row:
                key, _, value = row.strip().partition(":")
                values[key] = value.strip()
        try:
            box = tuple(int(values[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))
        except (KeyError, ValueError):
            continue
        if box[2] > 100 and box[3] > 100:
            found.append(box)
    return found


# AT-SPI is loaded only by the checks that read through it.
def vantrel_accessible():
    """Vantrel as AT-SPI shows it (its accessibility bridge on)."""
    from atspi_support import application
    return application("Vantrel", matches=lambda a: (a.name or "").lower() == "vantrel")


def settings_active(accessible):
    """Whether the settings window has the keyboard in Vantrel's own eyes."""
    import pyatspi
    from atspi_support import find_where
    return find_where(accessible, lambda a: a.name == "Vantrel Settings" and a.getState().contains(pyatspi.STATE_ACTIVE))


def events(support):
    return [r.get("event") for r in wlrig.records(support)]


YELLOW = (0xff, 0xf2, 0xb3)  # the native window's text field (wlrig)


def yellow_share(picture, box, outside=()):
    """The share of the pixels inside `box` (x, y, width, height) of the picture that are the native
    window's pale yellow: nearly all where nothing covers the window there. Pixels inside one of the
    windows `outside` (as the rig lists them) are not looked at."""
    x, y, width, height = box

    def covered(column, row):
        return any(w["x"] <= column < w["x"] + w["width"] and w["y"] <= row < w["y"] + w["height"] for w in outside)
    seen = matching = 0
    for row in range(y + 2, y + height - 2, 3):
        for column in range(x + 2, x + width - 2, 3):
            if covered(column, row):
                continue
            seen += 1
            if all(abs(a - b) <= 8 for a, b in zip(picture.pixel(column, row), YELLOW)):
                matching += 1
    return matching / max(seen, 1)


def pictures(*folders):
    found = set()
    for folder in folders:
        for root, _dirs, files in os.walk(folder):
            found |= {os.path.join(root, f) for f in files if f.endswith(".png") and not f.startswith(".")}
    return found


def main():
    program = sys.argv[1]
    scratch = tempfile.mkdtemp(prefix="vantrel-tray-")
    stand_in = None
    app = None
    failures = []

    def check(what, ok, detail=""):
        print(("ok   " if ok else "FAIL ") + what + ("" if ok or not detail else ": " + detail), flush=True)
        if not ok:
            failures.append(what)
        return ok

    try:
        support = os.path.join(scratch, "support")
        env = wlrig.vantrel_home(scratch, {"hasSeenWelcome": True})
        env.update(QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")  # its windows' states read through AT-SPI
        # Vantrel first, with no panel: it goes on without the item.
        app = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wlrig.wait_for("status-menu-absent", lambda: "status-menu-absent" in events(support), 60)
        # Then the panel's watcher and host: the item registers with them.
        stand_in = subprocess.Popen([sys.executable, wlrig.__file__, "tray-host"], stdout=subprocess.PIPE, text=True)
        assert read_line(stand_in) == "ready"
        try:
            line = read_line(stand_in, 20)
        except TimeoutError:
            line = ""
        if not check("a watcher that comes after the start gets the item registered", line.startswith("item "),
                     line or "nothing registered"):
            return 1
        service = line.split(" ", 1)[1]
        print("     the item registered as " + service)

        def call(method, x, y):
            subprocess.run(["gdbus", "call", "--session", "--dest", service, "--object-path", "/StatusNotifierItem",
                            "--method", "org.kde.StatusNotifierItem." + method, str(x), str(y)],
                           check=True, stdout=subprocess.DEVNULL)

        def menu_at(x, y):
            return next((b for b in menus() if abs(b[0] - x) <= 2 and abs(b[1] - y) <= 2), None)

        def closed(deadline=10):
            try:
                wlrig.wait_for("the menu to close", lambda: not menus(), deadline)
                return True
            except TimeoutError:
                return False

        with wlrig.Rig() as rig:
            typing = rig.text_window("Typing")
            rig.move(100, 100)  # the pointer rests over the native window

            def has_keyboard():
                return any(w["active"] and w["xwayland"] and w["pid"] == app.pid for w in rig.windows())

            # Each way of opening at a point, each way of closing.
            points = [(300, 100, "Escape"), (700, 150, "click outside"), (800, 120, "Activate again"),
                      (200, 200, "Escape"), (600, 80, "click outside"), (780, 220, "Activate again")]
            for n, (x, y, close) in enumerate(points):
                method = "Activate" if n % 2 == 0 else "ContextMenu"
                call(method, x, y)
                try:
                    box = wlrig.wait_for("the menu at %d,%d" % (x, y), lambda: menu_at(x, y), 15)
                    check("%s(%d, %d) opens the menu there: %s" % (method, x, y, box), True)
                except TimeoutError:
                    check("%s(%d, %d) opens the menu there" % (method, x, y), False, "menus now: %s" % menus())
                    continue
                try:
                    wlrig.wait_for("the menu to have the keyboard", has_keyboard, 10)
                    check("the menu opened at %d,%d has the keyboard" % (x, y), True)
                except TimeoutError:
                    check("the menu opened at %d,%d has the keyboard" % (x, y), False)
                if n == 0:
                    # Letters (no row begins with "zq"), arrows and Return on Pause Catching, which
                    # opens its submenu; Escape closes the submenu, the menu stays.
                    rig.type("zq")
                    rig.key("Down")
                    rig.key("Up")
                    rig.type("pa")
                    rig.key("Return")
                    try:
                        wlrig.wait_for("the submenu", lambda: len(menus()) == 2, 10)
                        check("Return on Pause Catching opens its submenu", True)
                    except TimeoutError:
                        check("Return on Pause Catching opens its submenu", False, "menus now: %s" % menus())
                    rig.key("Escape")
                    try:
                        wlrig.wait_for("the submenu to close", lambda: len(menus()) == 1, 10)
                        check("Escape closes the submenu and leaves the menu", menu_at(x, y) is not None)
                    except TimeoutError:
                        check("Escape closes the submenu and leaves the menu", False, "menus now: %s" % menus())
                if close == "Escape":
                    rig.key("Escape")
                elif close == "click outside":
                    rig.click(1500, 800)
                else:
                    call(method, x, y)
                check("%s closes it" % close, closed(), "menus now: %s" % menus())
                rig.move(100, 100)
                check("no key reached the native window below", typing.text() == "", repr(typing.text()))
                if not closed(0):
                    rig.key("Escape")
                    rig.click(1500, 800)
                    closed()
            # Rows that open no window: each choice closes the menu at once, by keyboard and by click.
            def open_menu(x, y):
                call("Activate", x, y)
                box = wlrig.wait_for("the menu at %d,%d" % (x, y), lambda: menu_at(x, y), 15)
                wlrig.wait_for("the menu to have the keyboard", has_keyboard, 10)
                return box

            def row_band(box, choose_by_keys):
                """Highlights a row by keys and finds its band on the screen, from what changed."""
                x, y, width, height = box
                columns = range(x + 4, x + width - 4, 4)

                def same(a, b):
                    return all(a.pixel(c, row) == b.pixel(c, row) for row in range(y, y + height) for c in columns)
                # The menu as drawn once it is still.
                before = wlrig.Picture(rig.screenshot(os.path.join(scratch, "plain.png")))
                for _ in range(20):
                    again = wlrig.Picture(rig.screenshot(os.path.join(scratch, "plain.png")))
                    if same(before, again):
                        break
                    before = again
                choose_by_keys()
                # The keys may still be on their way: the band counts once two pictures in a row
                # show it, never the row lit on the way to it.
                seen = None
                for _ in range(50):
                    after = wlrig.Picture(rig.screenshot(os.path.join(scratch, "lit.png")))
                    # The lit row changes across its width; a changing text elsewhere (the header's
                    # state line) does not.
                    lit = [row for row in range(y, y + height)
                           if sum(before.pixel(c, row) != after.pixel(c, row) for c in columns) > len(columns) // 2]
                    runs = []
                    for row in lit:
                        if runs and row == runs[-1][1] + 1:
                            runs[-1][1] = row
                        else:
                            runs.append([row, row])
                    band = max(runs, key=lambda r: r[1] - r[0]) if runs else None
                    if band is not None and band == seen:
                        return band
                    seen = band
                raise AssertionError("no row lit up")

            def click_row(box, choose_by_keys):
                top, bottom = row_band(box, choose_by_keys)
                print("     the lit row: %d to %d in the menu at %s" % (top, bottom, box))
                rig.click(box[0] + box[2] // 2, (top + bottom) // 2)

            def close_anyway():
                if not closed(0):
                    rig.key("Escape")
                    rig.key("Escape")
                    closed()

            box = open_menu(300, 100)
            rig.type("pa")
            rig.key("Return")
            wlrig.wait_for("the pause submenu", lambda: len(menus()) == 2, 10)
            rig.key("Return")
            check("a pause chosen by keys closes the menu and its submenu", closed(), "menus now: %s" % menus())
            close_anyway()
            box = open_menu(300, 100)
            click_row(box, lambda: rig.type("res"))
            check("Resume Catching chosen by a click closes the menu", closed(), "menus now: %s" % menus())
            close_anyway()

            # Capture Screen: the menu is not in the picture (the shot's card may show in its corner).
            def gone(box, deadline=10):
                try:
                    wlrig.wait_for("the menu to close", lambda: not menu_at(box[0], box[1]), deadline)
                    return True
                except TimeoutError:
                    return False

            def typed_slowly(text):
                for c in text:  # key by key, as a person types
                    rig.type(c)
                    time.sleep(0.12)

            rig.move(100, 100)
            folders = (os.path.join(scratch, "inbox"), os.path.join(support, "Recent"))
            # Once typing has begun a space is typed too: "capture sc" lights Capture Screen.
            for by in ("keys typed at machine pace", "keys typed at a person's pace", "click"):
                shots = len(records_of(support, "capture"))
                seen = pictures(*folders)
                # The card of the last shot may still be up, and in the picture: it is not the menu.
                cards = [w for w in rig.windows() if w["title"] == "Shot card"]
                box = open_menu(300, 100)
                if by == "keys typed at machine pace":
                    rig.type("capture sc")
                    rig.key("Return")
                elif by == "keys typed at a person's pace":
                    typed_slowly("capture sc")
                    rig.key("Return")
                else:
                    click_row(box, lambda: (rig.type("capture"), rig.key("Down"), rig.key("Down")))
                check("Capture Screen chosen by %s closes the menu" % by, gone(box), "menus now: %s" % menus())
                if not gone(box, 0):
                    rig.key("Escape")
                    gone(box)
                try:
                    capture = wlrig.wait_for("the capture", lambda: records_of(support, "capture")[shots:], 120)[0]
                except TimeoutError:
                    check("Capture Screen chosen by %s captures" % by, False,
                          "events %s" % json.dumps(wlrig.records(support)[-15:]))
                    continue
                check("Capture Screen chosen by %s captures the screen" % by,
                      capture.get("status") == "0" and capture.get("mode") == "screen", json.dumps(capture))
                new = wlrig.wait_for("the shot", lambda: pictures(*folders) - seen, 60)
                picture = wlrig.Picture(sorted(new, key=lambda f: not f.startswith(folders[0]))[0])
                share = yellow_share(picture, box, cards)
                check("the picture taken by %s shows the window, not the menu, where the menu was" % by,
                      share > 0.9, "%.0f%% of it is the window's yellow" % (100 * share))

            # The native window has the keyboard again.
            try:
                wlrig.wait_for("the native window to be active", lambda: any(
                    w["active"] and w["title"] == "Typing" for w in rig.windows()), 10)
            except TimeoutError:
                pass
            rig.type("ok")
            try:
                typing.wait_text("ok", 10)
                check("the native window has the keyboard after the menu", True)
            except TimeoutError:
                check("the native window has the keyboard after the menu", False, repr(typing.text()))

            # With the settings window open behind the native window, the menu closed by Escape gives
            # the keyboard back to the native window: the settings window neither takes it nor comes up.
            subprocess.run([program, "--settings"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=60)
            rig.window("Vantrel Settings")
            width, height = rig.screen_size()
            # The card of the last capture has gone: nothing of Vantrel's is up but the settings window.
            wlrig.wait_for("the card to go", lambda: not any(w["title"] == "Shot card" for w in rig.windows()), 90)
            rig.activate_window("Vantrel Settings")
            wlrig.wait_for("the settings window active", lambda: any(
                w["active"] and w["title"] == "Vantrel Settings" for w in rig.windows()), 10)
            accessible = vantrel_accessible()
            wlrig.wait_for("the settings window active in Vantrel's eyes", lambda: settings_active(accessible), 20)
            # A click on the native window beside the settings window, and right after it the panel's
            # click on the item, both taken by Vantrel at once, as on a loaded machine (Vantrel is
            # stopped meanwhile); and the compositor, busy (stopped) until Vantrel has heard that the
            # settings window lost the keyboard, gives the menu the keyboard only after that.
            compositor = wlrig.session_pids()["compositor"]
            asked = {}
            os.kill(app.pid, signal.SIGSTOP)
            try:
                rig.click(width - 80, height - 50)  # beside the settings window
                wlrig.wait_for("the native window to be active", lambda: any(
                    w["active"] and w["title"] == "Typing" for w in rig.windows()), 10)
                rig.bus.call(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                             GLib.Variant("(ii)", (300, 100)), None, Gio.DBusCallFlags.NONE, 60_000, None,
                             lambda bus, result: asked.update(done=bus.call_finish(result)))
                # The bus has taken the ask on its way to Vantrel once it answers a later question.
                rig.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
                                  None, None, Gio.DBusCallFlags.NONE, 10_000, None)
                os.kill(compositor, signal.SIGSTOP)
                try:
                    os.kill(app.pid, signal.SIGCONT)
                    context = GLib.MainContext.default()

                    def answered():
                        context.iteration(False)
                        return "done" in asked
                    wlrig.wait_for("Vantrel to answer the Activate", answered, 30)
                    wlrig.wait_for("Vantrel to hear that the settings window lost the keyboard",
                                   lambda: not settings_active(accessible), 20)
                finally:
                    os.kill(compositor, signal.SIGCONT)
            finally:
                os.kill(app.pid, signal.SIGCONT)
            check("the menu asked for as the settings window loses the keyboard opens and has the keyboard",
                  wlrig.within("the menu at 300,100", lambda: menu_at(300, 100), 15) and
                  wlrig.within("the menu to have the keyboard", has_keyboard, 10),
                  "menus %s, windows %s, events %s" % (menus(), json.dumps(rig.windows()), events(support)[-12:]))
            rig.key("Escape")
            check("Escape closes it", wlrig.within("the menu to close", lambda: menu_at(300, 100) is None, 10))
            try:
                wlrig.wait_for("the native window to be active", lambda: any(
                    w["active"] and w["title"] == "Typing" for w in rig.windows()), 10)
            except TimeoutError:
                pass
            windows = rig.windows()
            names = [w["title"] for w in windows]
            settings = next((w for w in windows if w["title"] == "Vantrel Settings"), None)
            check("after the menu the settings window neither has the keyboard nor stands above the native "
                  "window", settings is not None and not settings["active"] and
                  names.index("Vantrel Settings") < names.index("Typing"), json.dumps(windows))
            rig.type("uvw")
            try:
                typing.wait_text("okuvw", 10)
                check("the letters typed after the menu arrive in the native window", True)
            except TimeoutError:
                check("the letters typed after the menu arrive in the native window", False, repr(typing.text()))
    finally:
        for process in (app, stand_in):
            wlrig.stop(process)
        shutil.rmtree(scratch, ignore_errors=True)
    if failures:
        print("failed: " + ", ".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
