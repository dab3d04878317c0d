"""Vantrel in a headless Wayland session of GNOME or KDE (tests/support/with-wayland), read through the
compositor itself: with a maximised native Wayland window in front and active, a picture dropped into
the inbox shows its card in the corner the settings name, above that window and without taking the
keyboard from it (what is typed meanwhile arrives in it), with no taskbar entry; the card runs through
XWayland. After a click on a card, Escape gives the keyboard back to that window at once (what is
typed right after it arrives there), and a later card counts down and sends although the pointer the
X side last saw rests where the card comes up. GNOME Shell's screenshot folder is routed in GNOME's
session only: in KDE's its folders are neither made nor watched. Without XWayland Vantrel says once in the event log what does not work there. The argument
is the vantrel program; with VANTREL_WAYLAND_SHOTS set, the screenshots of the card over the window
are kept in that folder."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

import wlrig

CORNER = "bottomLeft"
MARGIN = 14  # the card's distance from the edges of the screen's available area


def events(support):
    try:
        with open(os.path.join(support, "diagnostics.jsonl")) as f:
            return [json.loads(line) for line in f if line.strip()]
    except OSError:
        return []


def app_env(scratch):
    env = dict(os.environ, VANTREL_SUPPORT_DIR=os.path.join(scratch, "support"),
               VANTREL_INBOX_DIR=os.path.join(scratch, "inbox"), VANTREL_PREFS_DIR=os.path.join(scratch, "prefs"))
    env.pop("QT_QPA_PLATFORM", None)
    return env


def start_vantrel(program, scratch, seconds=300):
    support, inbox = os.path.join(scratch, "support"), os.path.join(scratch, "inbox")
    for folder in (support, inbox, os.path.join(scratch, "prefs")):
        os.makedirs(folder)
    with open(os.path.join(support, "settings.json"), "w") as f:
        json.dump({"hasSeenWelcome": True, "cardCorner": CORNER, "cardSeconds": seconds}, f)
    app = subprocess.Popen([program], env=app_env(scratch), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wlrig.wait_for("Vantrel watching its inbox", lambda: any(r.get("event") == "inbox-watching" for r in events(support)))
    return app, support, inbox


def drop_picture(inbox, name):
    picture = os.path.join(inbox, "." + name)
    rows = [bytes([0, 128, 128]) * 320] * 200
    wlrig.write_png(picture, 320, 200, rows)
    os.rename(picture, os.path.join(inbox, name))


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(15)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(10)


class Checks:
    """Named checks, printed as they are made; the labels of those that failed."""

    def __init__(self):
        self.failed = []

    def __call__(self, label, condition):
        print(("ok   " if condition else "FAIL ") + label)
        if not condition:
            self.failed.append(label)


def within(what, condition, deadline):
    """Whether `condition` holds within the deadline (in seconds)."""
    try:
        wlrig.wait_for(what, condition, deadline)
        return True
    except TimeoutError:
        return False


def active(rig, title):
    return any(w["title"] == title and w["active"] for w in rig.windows())


def typing_window(rig, at):
    """The maximised native window, clicked at `at` so that it has the keyboard, with "ab" typed in it."""
    window = rig.text_window("Typing")
    rig.click(*at)
    wlrig.wait_for("the native window active", lambda: active(rig, "Typing"))
    rig.type("ab")
    window.wait_text("ab")
    return window


def card_over_window(rig, program, scratch):
    app, support, inbox = start_vantrel(program, scratch)
    check = Checks()
    try:
        # GNOME Shell's folders are routed only in GNOME's own session; elsewhere they are neither
        # made nor watched (GNOME Shell is installed in both sessions).
        routing = wlrig.wait_for("routing's record of GNOME Shell", lambda: [
            r for r in events(support) if r.get("event") == "routing" and r.get("tool") == "gnome-shell"], 60)[0]
        home = os.environ["HOME"]
        gnome_folders = [os.path.join(home, "Pictures", "Screenshots"), os.path.join(home, "Videos", "Screencasts")]
        if rig.desktop == "gnome":
            check("GNOME Shell's screenshots are routed in its session (%s)" % routing.get("state"),
                  routing.get("state") == "routed" and os.path.isdir(gnome_folders[0]))
        else:
            check("GNOME Shell is left alone in another desktop's session (%s)" % routing.get("state"),
                  routing.get("state") == "left alone")
            check("GNOME Shell's folders are not made in another desktop's session",
                  not any(os.path.exists(f) for f in gnome_folders))
            check("no folder of GNOME Shell's is watched there",
                  not any(r.get("event") == "gnome-folder-watching" for r in events(support)))
        # No tray shows the mark here: starting vantrel again opens Settings.
        again = subprocess.run([program], env=app_env(scratch), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               timeout=60)
        try:
            settings = rig.window("Vantrel Settings")
        except TimeoutError:
            settings = None
        check("with no tray, starting vantrel again opens Settings (status %d)" % again.returncode, settings)

        # The native window, opened last, has the keyboard.
        window = typing_window(rig, (1200, 750))  # beside Settings

        drop_picture(inbox, "Screenshot 1.png")
        card = rig.window("Shot card")
        screen = rig.windows()
        names = [w["title"] for w in screen]
        typing = next(w for w in screen if w["title"] == "Typing")
        print("windows:", json.dumps(screen))
        check("the card runs through XWayland", card["xwayland"])
        check("the native window is maximised", typing["maximized"])
        check("the card is above the native window", names.index("Shot card") > names.index("Typing"))
        check("the card asks to stay above other windows", card["keep_above"])
        check("the card has no taskbar entry", card["skip_taskbar"])
        check("the card has no pager entry", card["skip_pager"])
        check("the native window keeps the keyboard", typing["active"] and not card["active"])
        # The card's area sits MARGIN from the bottom-left corner of the work area; its window is
        # larger by its shadow, so the card is inside the window and the window near that corner.
        width, height = rig.screen_size()
        check("the card is in the bottom-left corner (%d,%d %dx%d)" % (card["x"], card["y"], card["width"], card["height"]),
              card["x"] <= MARGIN and card["x"] + card["width"] >= MARGIN + 360 and
              card["y"] + card["height"] >= height - MARGIN - 40 and card["y"] + card["height"] <= height and
              card["y"] > height / 3)
        rig.type("cd")
        typed = within("the letters", lambda: window.text() == "abcd", 10)
        check("text typed while the card shows arrives in the native window (%r)" % window.text(), typed)
        check("the card is still up", any(w["title"] == "Shot card" for w in rig.windows()))
        # On the screen itself: the shot's picture in the card, over the native window.
        shots = os.environ.get("VANTREL_WAYLAND_SHOTS") or scratch
        os.makedirs(shots, exist_ok=True)
        path = os.path.join(shots, "card-%s.png" % rig.compositor)
        at = (card["x"] + card["width"] // 2, card["y"] + 140)

        def drawn():
            picture = wlrig.Picture(rig.screenshot(path))
            return max(abs(a - b) for a, b in zip(picture.pixel(*at), (0, 128, 128))) <= 8
        try:
            shown = wlrig.wait_for("the card drawn", drawn, 20)
        except TimeoutError:
            shown = False
        check("the screen shows the card's picture at %d,%d over the native window" % at, shown)
        print("screenshot:", path)
        window.close()
        return check.failed
    finally:
        stop(app)


def count(support, event):
    return sum(1 for r in events(support) if r.get("event") == event)


def picture_point(rig, card, path):
    """The middle of the shot's picture on the card, as the screen shows it."""
    x = card["x"] + card["width"] // 2

    def found():
        picture = wlrig.Picture(rig.screenshot(path))
        rows = [y for y in range(card["y"], card["y"] + card["height"])
                if max(abs(a - b) for a, b in zip(picture.pixel(x, y), (0, 128, 128))) <= 8]
        return (x, (rows[0] + rows[-1]) // 2) if len(rows) > 40 else None
    return wlrig.wait_for("the card's picture on the screen", found, 20)


def clicks_on_the_card(rig, program, scratch):
    seconds = 8
    app, support, inbox = start_vantrel(program, os.path.join(scratch, "clicks"), seconds)
    check = Checks()
    try:
        width, height = rig.screen_size()
        window = typing_window(rig, (width // 2, height // 3))

        drop_picture(inbox, "Screenshot 1.png")
        card = rig.window("Shot card")
        wlrig.wait_for("the first card shown", lambda: count(support, "card-shown") == 1)
        # The pointer over the card holds its countdown; a click on the picture pins the card and gives
        # it the keyboard.
        rig.move(card["x"] + card["width"] // 2, card["y"] + card["height"] // 2)
        at = picture_point(rig, card, os.path.join(scratch, "card-picture.png"))
        rig.click(*at)
        check("a click on the card gives it the keyboard",
              within("the clicked card active", lambda: active(rig, "Shot card"), 10))
        # Escape: the card stops choosing and the keyboard goes back to the native window at once,
        # while the card still shows (without the keyboard back it stays with the card until the
        # card has gone, 1.8 s and more later).
        rig.key("Escape")
        wlrig.wait_for("the card sent", lambda: count(support, "card-send") == 1, 10)
        # "At once" is read against the card itself, not a clock: the keyboard is back while the card
        # is still up, however slowly a loaded machine runs the compositor.
        # The card is unmapped for a moment as it gives the keyboard back: it has gone only once
        # three looks in a row have missed it.
        back = {}
        missed = {"looks": 0}

        def settled():
            windows = rig.windows()
            missed["looks"] = 0 if any(w["title"] == "Shot card" for w in windows) else missed["looks"] + 1
            card_up = missed["looks"] < 3
            if any(w["title"] == "Typing" and w["active"] for w in windows):
                back["while the card was up"] = card_up
                return True
            return not card_up

        within("the native window active again or the card gone", settled, 20)
        check("after Escape the native window has the keyboard back at once",
              back.get("while the card was up", False))
        rig.type("cdefghij")
        typed = within("the letters", lambda: window.text() == "abcdefghij", 10)
        check("letters typed right after Escape all arrive (%r)" % window.text(), typed)

        # The pointer goes on over the native window; the X side still has it where the click was.
        rig.move(width // 2, height // 3)
        wlrig.wait_for("the first card gone", lambda: not any(w["title"] == "Shot card" for w in rig.windows()), 20)
        drop_picture(inbox, "Screenshot 2.png")
        wlrig.wait_for("the second card shown", lambda: count(support, "card-shown") == 2)
        check("a later card counts down and sends with the pointer away from it",
              within("the second card sent", lambda: count(support, "card-send") == 2, seconds + 10))
        check("the native window still has the keyboard", active(rig, "Typing"))
        window.close()
        return check.failed
    finally:
        stop(app)


def native_without_xwayland(program, scratch):
    app, support, _ = start_vantrel(program, scratch)
    try:
        record = wlrig.wait_for("the wayland-native record", lambda: next(
            (r for r in events(support) if r.get("event") == "wayland-native"), None))
        ok = "corner" in record.get("limits", "")
        print(("ok   " if ok else "FAIL ") + "without XWayland the event log says what does not work: " +
              record.get("limits", ""))
        return [] if ok else ["the wayland-native record names no limits"]
    finally:
        stop(app)


def main():
    program = sys.argv[1]
    scratch = tempfile.mkdtemp(prefix="vantrel-wayland-")
    try:
        with wlrig.Rig() as rig:
            if os.environ.get("DISPLAY"):
                failures = card_over_window(rig, program, scratch) + clicks_on_the_card(rig, program, scratch)
            else:
                failures = native_without_xwayland(program, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if failures:
        print("failed: " + "; ".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
