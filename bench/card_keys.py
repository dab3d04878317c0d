"""How soon the keyboard is back in the window that had it after a click on the shot card or on
"Capture Failed", in a headless GNOME or KDE session (tests/support/with-wayland), with Vantrel
through XWayland as it runs there. A maximised native window has the keyboard; for each way out:

- "escape": a click on the card's picture (the card takes the keyboard), then Escape;
- "send-now": a click on the card's Send Now;
- "capture-failed": a click on the OK of "Capture Failed" after a refused capture;
- "set-up-escape": Escape in the settings window that a click on a card's dashed chip opened;
- "settings-escape": Escape in the settings window opened with no card;

the time from the key (its press) or the click (its button's release) until the native window has
the keyboard again, as the window itself notes it, and how many of ten letters typed at once after it,
with no pause, arrive there. One line of JSON for each measurement on standard output:
{"case": ..., "ms": ..., "arrived": ..., "of": 10}; "ms" is null when the window did not get the
keyboard back within 10 s.

    card_keys.py VANTREL [--runs N] [--cases CASE,...]
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "desktop"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "atspi"))
import pyatspi  # noqa: E402
import wlrig  # noqa: E402
import wayland_card as card  # noqa: E402
from atspi_support import application, extents, find_where, showing  # noqa: E402

LETTERS = "abcdefghij"
ACCESSIBLE = {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_ACCESSIBILITY": "1"}


def middle(found):
    x, y, w, h = extents(found)
    return x + w // 2, y + h // 2


def measure(rig, window, what, act):
    """Runs `act` (which gives the time of the key or click it sends), types the letters at once, and
    prints the measurement."""
    before, seen = window.text(), len(window.focus())
    started = act()
    rig.type(LETTERS)
    try:
        back = wlrig.wait_for("the keyboard back in the native window", lambda: next(
            (t for t, keys in window.focus()[seen:] if keys), None), 10)
    except TimeoutError:
        back = None
    # Every letter that is to arrive has arrived once the text stays the same a while.
    settled = {"text": None, "since": time.monotonic()}

    def still():
        text = window.text()
        if text != settled["text"]:
            settled.update(text=text, since=time.monotonic())
        return text == before + LETTERS or time.monotonic() - settled["since"] > 1.5
    wlrig.wait_for("the letters", still, 20)
    arrived = len(window.text()) - len(before)
    print(json.dumps({"case": what, "ms": None if back is None else round((back - started) * 1000, 1),
                      "arrived": arrived, "of": len(LETTERS)}), flush=True)


def click(rig, at):
    """The click at `at` as a measurement's act: the time is its button's release."""
    def act():
        rig.move(*at)
        rig.button("left", True)
        started = time.monotonic()
        rig.button("left", False)
        return started
    return act


def typing_again(rig):
    """The next measurement starts with the keyboard in the native window."""
    if not card.active(rig, "Typing"):
        width, height = rig.screen_size()
        rig.click(width // 2, height // 3)
        wlrig.wait_for("the native window active", lambda: card.active(rig, "Typing"))


def standing(rig, title, find):
    """The middle of the element `find` gives, once the window `title` stands still where the desktop
    placed it and holds the element."""
    seen = {}

    def still():
        frame, element = rig.window(title), find()
        if not element:
            return None
        x, y, w, h = extents(element)
        now = (frame["x"], frame["y"], x, y)
        same, seen["last"] = seen.get("last") == now, now
        inside = frame["x"] <= x and x + w <= frame["x"] + frame["width"] and \
            frame["y"] <= y and y + h <= frame["y"] + frame["height"]
        return (x + w // 2, y + h // 2) if same and inside else None
    return wlrig.wait_for("%s standing still" % title, still, 20)


def on_card(accessible, predicate):
    def found():
        shown = find_where(accessible, lambda a: a.name == "Shot card" and showing(a))
        return shown and find_where(shown, lambda a: predicate(a) and showing(a))
    return wlrig.wait_for("a part of the card", found, 20)


def card_cases(rig, program, scratch, runs):
    app, support, inbox = card.start_vantrel(program, os.path.join(scratch, "card"), env=ACCESSIBLE)
    try:
        width, height = rig.screen_size()
        window = card.typing_window(rig, (width // 2, height // 3))
        accessible = application("Vantrel", matches=lambda a: (a.name or "").lower() == "vantrel")
        picture = lambda a: a.name == "Picture" and (a.description or "").startswith("Click to keep")  # noqa: E731
        send_now = lambda a: a.name == "Send Now" and a.getRole() == pyatspi.ROLE_PUSH_BUTTON  # noqa: E731
        shots = 0
        for _ in range(runs):
            for what in ("escape", "send-now"):
                shots += 1
                card.drop_picture(inbox, "Screenshot %d.png" % shots)
                wlrig.wait_for("card %d shown" % shots, lambda: card.count(support, "card-shown") == shots)
                shown = rig.window("Shot card")
                rig.move(shown["x"] + shown["width"] // 2, shown["y"] + shown["height"] // 2)
                if what == "escape":
                    rig.click(*middle(on_card(accessible, picture)))
                    wlrig.wait_for("the clicked card active", lambda: card.active(rig, "Shot card"), 10)

                    def act():
                        started = time.monotonic()
                        rig.key("Escape")
                        return started
                else:
                    act = click(rig, middle(on_card(accessible, send_now)))
                measure(rig, window, what, act)
                wlrig.wait_for("card %d sent" % shots, lambda: card.count(support, "card-send") == shots, 10)
                typing_again(rig)
        window.close()
    finally:
        wlrig.stop(app)


def key(rig, name):
    """The key `name` as a measurement's act: the time is its press."""
    def act():
        started = time.monotonic()
        rig.key(name)
        return started
    return act


def settings_up(rig, support, shown, accessible):
    """Once the settings window is active, in the compositor's eyes and in Vantrel's own, and stands
    still where it was placed."""
    wlrig.wait_for("the settings window shown", lambda: card.count(support, "settings-shown") > shown, 20)
    if not wlrig.within("the settings window active", lambda: card.active(rig, "Vantrel Settings"), 5):
        rig.activate_window("Vantrel Settings")
    seen = {}

    def still():
        up = next((w for w in rig.windows() if w["title"] == "Vantrel Settings" and w["active"]), None)
        now = up and (up["x"], up["y"], up["width"], up["height"])
        same, seen["last"] = now is not None and seen.get("last") == now, now
        return same
    wlrig.wait_for("the settings window active and still", still, 20)
    wlrig.wait_for("the settings window active in Vantrel's eyes", lambda: find_where(
        accessible, lambda a: a.name == "Vantrel Settings" and a.getState().contains(pyatspi.STATE_ACTIVE)), 20)


def settings_gone(rig):
    wlrig.wait_for("the settings window closed",
                   lambda: not any(w["title"] == "Vantrel Settings" for w in rig.windows()), 20)


def settings_cases(rig, program, scratch, runs):
    """Escape in the settings window opened by a click on a card's dashed Dropbox chip (Dropbox has no
    folder), the card waiting meanwhile; then, once that card has counted down and gone, Escape in the
    settings window opened with no card."""
    home = os.path.join(scratch, "settings")
    seconds = 4
    app, support, inbox = card.start_vantrel(program, home, seconds=seconds, env=ACCESSIBLE)
    try:
        width, height = rig.screen_size()
        window = card.typing_window(rig, (width // 2, height // 3))
        accessible = application("Vantrel", matches=lambda a: (a.name or "").lower() == "vantrel")
        dropbox = lambda a: a.name == "Dropbox" and a.getRole() in (  # noqa: E731
            pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_CHECK_BOX)
        for run in range(1, runs + 1):
            shown = card.count(support, "settings-shown")
            card.drop_picture(inbox, "Screenshot %d.png" % run)
            wlrig.wait_for("card %d shown" % run, lambda: card.count(support, "card-shown") == run)
            up = rig.window("Shot card")
            rig.move(up["x"] + up["width"] // 2, up["y"] + up["height"] // 2)
            rig.click(*middle(on_card(accessible, dropbox)))
            wlrig.wait_for("the set-up started", lambda: card.count(support, "card-set-up") == run, 10)
            settings_up(rig, support, shown, accessible)
            measure(rig, window, "set-up-escape", key(rig, "Escape"))
            settings_gone(rig)
            rig.move(width // 2, height // 3)
            typing_again(rig)
            wlrig.wait_for("card %d sent" % run, lambda: card.count(support, "card-send") == run, seconds + 30)
            wlrig.wait_for("card %d gone" % run, lambda: not any(w["title"] == "Shot card" for w in rig.windows()), 30)

            shown = card.count(support, "settings-shown")
            subprocess.run([program, "--pane", "general"], env=card.app_env(home), stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=60)
            settings_up(rig, support, shown, accessible)
            measure(rig, window, "settings-escape", key(rig, "Escape"))
            settings_gone(rig)
            typing_again(rig)
        window.close()
    finally:
        wlrig.stop(app)


def notice_cases(rig, program, scratch, runs):
    home = os.path.join(scratch, "notice")
    with card.refusing_capture(rig, program, scratch) as copy:
        app, support, _ = card.start_vantrel(copy, home, settings=card.REFUSED_CAPTURE_SETTINGS, env=ACCESSIBLE)
        try:
            width, height = rig.screen_size()
            window = card.typing_window(rig, (width // 2, height // 3))
            accessible = application("Vantrel", matches=lambda a: (a.name or "").lower() == "vantrel")
            for run in range(runs):
                card.refuse_capture(rig, support, run + 1)
                ok = standing(rig, "Capture Failed", lambda: find_where(
                    accessible, lambda a: a.name == "OK" and a.getRole() == pyatspi.ROLE_PUSH_BUTTON and showing(a)))
                measure(rig, window, "capture-failed", click(rig, ok))
                wlrig.wait_for("the notice closed",
                               lambda: not any(w["title"] == "Capture Failed" for w in rig.windows()), 20)
                typing_again(rig)
            window.close()
        finally:
            wlrig.stop(app)


def main(arguments):
    program, runs = arguments[0], 5
    if "--runs" in arguments:
        runs = int(arguments[arguments.index("--runs") + 1])
    cases = ["card", "settings", "notice"]
    if "--cases" in arguments:
        cases = arguments[arguments.index("--cases") + 1].split(",")
    if not os.environ.get("DISPLAY"):
        print("card_keys: no XWayland in this session", file=sys.stderr)
        return 2
    scratch = tempfile.mkdtemp(prefix="vantrel-card-keys-")
    try:
        with wlrig.Rig() as rig:
            for case in cases:
                {"card": card_cases, "settings": settings_cases, "notice": notice_cases}[case](
                    rig, program, scratch, runs)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
