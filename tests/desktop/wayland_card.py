"""Vantrel in a headless Wayland session of GNOME or KDE (tests/support/with-wayland), read through
the compositor itself: with a maximised native Wayland window in front and active, a picture dropped
into the inbox shows its card in the corner the settings name, above that window and without taking
the keyboard from it (what is typed meanwhile arrives in it), with no taskbar entry and left out of
the window switcher (Alt+Tab); the card runs through XWayland. After a click on a card, Escape gives
the keyboard back to that window at once (what is typed as soon as it has the keyboard arrives
there), and a later card counts down and sends although the pointer the X side last saw rests where
the card comes up. With the settings window open behind that window, after each kind of click on a
card (the picture then Escape, a destination chip then Return, Send Now), the card comes back above
every window, out of the taskbar and the window switcher and announced by no banner, and the
keyboard goes back to the native window, never to the settings window, which stays behind it; so
does a card that arrives while another shows its result. A set-up started from a card's dashed chip
keeps the card above every window, pinned, with the settings window clear of it, also while the
person types in the native window; the folder chooser opened there is never under the card (the card
is off the screen while it is up and back above, pinned, once it has gone); left undone (its folder chooser cancelled then Escape, the close
button, or the settings window brought up again and closed with Escape, the pointer then passing
over the card), what is typed right after goes to the native window, never to the card, and the card
counts down and sends. A refused capture's "Capture Failed", closed by its OK button, leaves the
keyboard with the native window as well, the settings window behind it. GNOME Shell's own
Shift+PrintScreen becomes a card, its picture whole, moved out of GNOME Shell's folder. GNOME
Shell's screenshot folder is routed in GNOME's session only: in KDE's its folders are neither made
nor watched. Without XWayland Vantrel says once in the event log what does not work there. The
argument is the vantrel program; with VANTREL_WAYLAND_SHOTS set, the screenshots of the card over the
window are kept in that folder."""
import contextlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import wlrig

CORNER = "bottomLeft"
MARGIN = 14  # the card's distance from the edges of the screen's available area


app_env = wlrig.vantrel_env


def start_vantrel(program, scratch, seconds=300, settings=None, env=None):
    support, inbox = os.path.join(scratch, "support"), os.path.join(scratch, "inbox")
    home = wlrig.vantrel_home(scratch, dict({"hasSeenWelcome": True, "cardCorner": CORNER, "cardSeconds": seconds},
                                            **(settings or {})))
    app = subprocess.Popen([program], env=dict(home, **(env or {})), stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    wlrig.wait_for("Vantrel watching its inbox",
                   lambda: any(r.get("event") == "inbox-watching" for r in wlrig.records(support)))
    return app, support, inbox


def drop_picture(inbox, name):
    picture = os.path.join(inbox, "." + name)
    rows = [bytes([0, 128, 128]) * 320] * 200
    wlrig.write_png(picture, 320, 200, rows)
    os.rename(picture, os.path.join(inbox, name))


class Checks:
    """Named checks, printed as they are made; the labels of those that failed."""

    def __init__(self):
        self.failed = []

    def __call__(self, label, condition):
        print(("ok   " if condition else "FAIL ") + label)
        if not condition:
            self.failed.append(label)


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
            r for r in wlrig.records(support) if r.get("event") == "routing" and r.get("tool") == "gnome-shell"], 60)[0]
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
                  not any(r.get("event") == "gnome-folder-watching" for r in wlrig.records(support)))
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
        check("the card is left out of the window switcher", card["skip_switcher"])
        check("the native window keeps the keyboard", typing["active"] and not card["active"])
        # The card's area sits MARGIN from the bottom-left corner of the work area; its window is
        # larger by its shadow, so the card is inside the window and the window near that corner.
        width, height = rig.screen_size()
        check("the card is in the bottom-left corner (%d,%d %dx%d)" % (card["x"], card["y"], card["width"], card["height"]),
              card["x"] <= MARGIN and card["x"] + card["width"] >= MARGIN + 360 and
              card["y"] + card["height"] >= height - MARGIN - 40 and card["y"] + card["height"] <= height and
              card["y"] > height / 3)
        rig.type("cd")
        typed = wlrig.within("the letters", lambda: window.text() == "abcd", 10)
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
        wlrig.stop(app)


def count(support, event):
    return sum(1 for r in wlrig.records(support) if r.get("event") == event)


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
              wlrig.within("the clicked card active", lambda: active(rig, "Shot card"), 10))
        # Escape: the card stops choosing and the keyboard goes back to the native window at once,
        # while the card still shows (without the keyboard back it stays with the card until the
        # card has gone, 1.8 s and more later).
        seen = len(window.focus())
        rig.key("Escape")
        # The letters go out as soon as the native window itself has the keyboard again, as a person
        # typing on at once has them go out: the card coming back on the screen takes none of them.
        keys = wlrig.within("the keyboard back in the native window",
                            lambda: any(got for _, got in window.focus()[seen:]), 20)
        rig.type("cdefghij")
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

        wlrig.within("the native window active again or the card gone", settled, 20)
        check("after Escape the native window has the keyboard back at once",
              keys and back.get("while the card was up", False))
        typed = wlrig.within("the letters", lambda: window.text() == "abcdefghij", 10)
        check("letters typed as soon as the keyboard is back after Escape all arrive (%r)" % window.text(), typed)

        # The pointer goes on over the native window; the X side still has it where the click was.
        rig.move(width // 2, height // 3)
        wlrig.wait_for("the first card gone", lambda: not any(w["title"] == "Shot card" for w in rig.windows()), 20)
        drop_picture(inbox, "Screenshot 2.png")
        wlrig.wait_for("the second card shown", lambda: count(support, "card-shown") == 2)
        check("a later card counts down and sends with the pointer away from it",
              wlrig.within("the second card sent", lambda: count(support, "card-send") == 2, seconds + 10))
        check("the native window still has the keyboard", active(rig, "Typing"))
        window.close()
        return check.failed
    finally:
        wlrig.stop(app)


def card_checks(rig, check, when, typing_window, letters):
    """Once the card is up and the native window has the keyboard (or the time is up): the card above
    that window, asking to stay above, without a taskbar entry, announced by no banner; the settings
    window neither active nor above the native window; and `letters` typed then all arrive there."""
    seen = []

    def settled(windows):
        up = any(w["title"] == "Shot card" for w in windows)
        if up:
            seen[:] = [windows]
        return up and any(w["title"] == "Typing" and w["active"] for w in windows)
    windows = windows_once(rig, "the card up and the native window active", settled, 20)
    # A card that shows how its delivery went leaves after a moment; on a loaded machine the desktop
    # may hand the keyboard back later than that. Its place and states are then those of the last
    # look that found it up; the keyboard is checked on its own below.
    settings_names, _, settings = card_and_settings(windows, when)
    if seen and not any(w["title"] == "Shot card" for w in windows):
        windows = seen[0]
    names, card, _ = card_and_settings(windows, when + ", the card last seen up")
    check("%s: the card is above the native window" % when,
          card is not None and "Typing" in names and names.index("Shot card") > names.index("Typing"))
    check("%s: the card asks to stay above other windows" % when, card is not None and card["keep_above"])
    check("%s: the card has no taskbar entry" % when, card is not None and card["skip_taskbar"])
    check("%s: the card is left out of the window switcher" % when, card is not None and card["skip_switcher"])
    ready = [t for t in banners(rig) if "is ready" in t]
    check("%s: no banner says the card is ready %s" % (when, ready), not ready)
    check("%s: the native window has the keyboard" % when, active(rig, "Typing"))
    check("%s: the settings window neither has the keyboard nor stands above the native window" % when,
          settings is None or (not settings["active"] and
                               settings_names.index("Vantrel Settings") < settings_names.index("Typing")))
    if letters:
        before = typing_window.text()
        rig.type(letters)
        arrived = wlrig.within("the letters", lambda: typing_window.text() == before + letters, 10)
        check("%s: the %d letters typed then arrive in the native window (%d did)" % (
            when, len(letters), len(typing_window.text()) - len(before)), arrived)


def windows_once(rig, what, condition, deadline):
    """The compositor's windows once `condition` holds for them, or as they are at the deadline."""
    def settled():
        windows = rig.windows()
        return windows if condition(windows) else None
    try:
        return wlrig.wait_for(what, settled, deadline)
    except TimeoutError:
        return rig.windows()


def card_and_settings(windows, when):
    """The titles of the compositor's windows from the bottom up, the card's and the settings window's
    (None when not there); the windows are printed."""
    print("windows %s:" % when, json.dumps(windows))
    names = [w["title"] for w in windows]
    return (names, next((w for w in windows if w["title"] == "Shot card"), None),
            next((w for w in windows if w["title"] == "Vantrel Settings"), None))


def setup_checks(rig, check, when):
    """While a set-up started from the card waits: the card above the native window and the settings
    window and asking to stay above, the settings window clear of it (once the compositor has moved
    it there)."""
    def clear(windows):
        card = next((w for w in windows if w["title"] == "Shot card"), None)
        settings = next((w for w in windows if w["title"] == "Vantrel Settings"), None)
        return card is not None and settings is not None and not (
            settings["x"] < card["x"] + card["width"] and card["x"] < settings["x"] + settings["width"] and
            settings["y"] < card["y"] + card["height"] and card["y"] < settings["y"] + settings["height"])

    windows = windows_once(rig, "the settings window clear of the card", clear, 10)
    names, card, settings = card_and_settings(windows, when)
    check("%s: the card is above the native window and the settings window" % when,
          card is not None and settings is not None and "Typing" in names and
          names.index("Shot card") > max(names.index("Typing"), names.index("Vantrel Settings")))
    check("%s: the card asks to stay above other windows" % when, card is not None and card["keep_above"])
    check("%s: the settings window is clear of the card" % when, clear(windows))


def banners(rig):
    """GNOME Shell: the texts of the notifications in its message tray; nothing elsewhere."""
    if rig.compositor != "gnome-shell":
        return []
    return rig.eval("Main.messageTray.getSources().flatMap(s => s.notifications.map(n => n.title + ': ' + "
                    "n.bannerBodyText))")


def clicks_keep_the_card_above(rig, program, scratch):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "atspi"))
    import pyatspi
    from atspi_support import application, extents, find_where, showing
    seconds = 8
    # Folder's path is not a full one: every delivery fails, and the card shows its failure list for
    # a while. Dropbox has no folder: its chip is dashed.
    settings = {"destinations": {"folder": {"onByDefault": True, "folderPath": "Shots"}}}
    app, support, inbox = start_vantrel(program, os.path.join(scratch, "above"), seconds, settings,
                                        {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_ACCESSIBILITY": "1"})
    check = Checks()
    try:
        # The settings window first, then the native window in front of it with the keyboard.
        subprocess.run([program], env=app_env(os.path.join(scratch, "above")), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
        rig.window("Vantrel Settings")
        width, height = rig.screen_size()
        window = typing_window(rig, (width - 80, height - 50))  # beside Settings
        names = [w["title"] for w in rig.windows()]
        check("the native window is in front of the settings window",
              names.index("Typing") > names.index("Vantrel Settings"))
        accessible = application("Vantrel", matches=lambda a: (a.name or "").lower() == "vantrel")

        def middle(found):
            x, y, w, h = extents(found)
            return x + w // 2, y + h // 2

        def on_card(what, predicate):
            def found():
                card = find_where(accessible, lambda a: a.name == "Shot card" and showing(a))
                return card and find_where(card, lambda a: predicate(a) and showing(a))
            try:
                return wlrig.wait_for(what, found, 20)
            except TimeoutError:
                def dump(node, depth):
                    for child in node:
                        if child is not None:
                            print("  " * depth + "%s %r %s" % (child.getRoleName(), child.name,
                                                               "showing" if showing(child) else "hidden"))
                            if depth < 8:
                                dump(child, depth + 1)
                print("the application's elements:")
                dump(accessible, 1)
                raise

        def button(name):
            return lambda a: a.name == name and a.getRole() in (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_CHECK_BOX)

        picture = lambda a: a.name == "Picture" and (a.description or "").startswith("Click to keep")  # noqa: E731
        cases = [("a click on the picture, then Escape", picture, "Escape"),
                 ("a click on the Clipboard chip, then Return", button("Clipboard"), "Return"),
                 ("a click on Send Now", button("Send Now"), None)]
        letters = "klmnopqrst"
        for number, (what, target, key) in enumerate(cases, 1):
            drop_picture(inbox, "Screenshot %d.png" % number)
            wlrig.wait_for("card %d shown" % number, lambda: count(support, "card-shown") == number)
            card = rig.window("Shot card")
            # The pointer over the card holds its countdown while the test finds its parts.
            rig.move(card["x"] + card["width"] // 2, card["y"] + card["height"] // 2)
            if number > 1:
                card_checks(rig, check, "a card arriving while another shows its result", window, "")
            rig.click(*middle(on_card(what, target)))
            if key:
                check("%s: the click gives the card the keyboard" % what,
                      wlrig.within("the clicked card active", lambda: active(rig, "Shot card"), 10))
                rig.key(key)
            wlrig.wait_for("card %d sent" % number, lambda: count(support, "card-send") == number, 10)
            card_checks(rig, check, what, window, letters)

        # Set-ups started from the dashed Dropbox chip and left undone, three ways. While one waits, the
        # card stays above every window, pinned, with the settings window clear of it, also once the
        # person is back in the native window; once the settings window has gone, what is typed goes
        # to the native window, never to the card, and the card counts down and sends.
        def pinned(held):
            """Whether the card's picture says the card is held open (`held`) or not, within 10 s."""
            start = "Click to let" if held else "Click to keep"

            def found():
                try:
                    card = find_where(accessible, lambda a: a.name == "Shot card" and showing(a))
                    return card and find_where(card, lambda a: a.name == "Picture" and
                                               (a.description or "").startswith(start) and showing(a))
                except Exception:  # the tree changes while the card's window comes back
                    return None
            return wlrig.within("the picture " + ("pinned" if held else "not pinned"), found, 10)

        def chooser_then_escape():
            """The desktop's folder chooser opened from the set-up and cancelled, then Escape."""
            settings = rig.window("Vantrel Settings")
            before = [w["title"] for w in rig.windows()]

            def choose_button():
                for b in pyatspi.findAllDescendants(accessible, lambda a: a is not None and a.name == "Choose\u2026" and
                                                    a.getRole() == pyatspi.ROLE_PUSH_BUTTON):
                    x, y = middle(b)
                    if showing(b) and settings["x"] < x < settings["x"] + settings["width"] and \
                            settings["y"] + 40 < y < settings["y"] + settings["height"] - 60:
                        return b
            rig.click(*middle(wlrig.wait_for("a Choose… button in sight", choose_button, 20)))
            chooser = wlrig.wait_for("the folder chooser", lambda: next(
                (w for w in rig.windows() if w["title"] not in before and w["active"]), None), 30)

            def clear_of_chooser():
                windows = rig.windows()
                card = next((w for w in windows if w["title"] == "Shot card"), None)
                up = next((w for w in windows if w["title"] == chooser["title"]), None)
                return up is not None and (card is None or not (
                    up["x"] < card["x"] + card["width"] and card["x"] < up["x"] + up["width"] and
                    up["y"] < card["y"] + card["height"] and card["y"] < up["y"] + up["height"]))
            check("the card does not cover the folder chooser opened from the set-up (%dx%d)" % (
                chooser["width"], chooser["height"]), wlrig.within("the card clear of the chooser", clear_of_chooser, 10))
            rig.key("Escape")
            wlrig.wait_for("the chooser gone", lambda: chooser["title"] not in [w["title"] for w in rig.windows()], 20)
            wlrig.wait_for("the settings window active again", lambda: active(rig, "Vantrel Settings"), 20)
            setup_checks(rig, check, "after the chooser")
            check("after the chooser: the settings window still has the keyboard", active(rig, "Vantrel Settings"))
            check("after the chooser: the card still waits pinned", pinned(True))
            rig.key("Escape")

        def close_button():
            rig.close_window("Vantrel Settings")

        def again_then_escape():
            shown = count(support, "settings-shown")
            subprocess.run([program, "--pane", "general"], env=app_env(os.path.join(scratch, "above")),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
            wlrig.wait_for("the settings window shown again", lambda: count(support, "settings-shown") > shown, 20)
            if not wlrig.within("the settings window active", lambda: active(rig, "Vantrel Settings"), 5):
                rig.activate_window("Vantrel Settings")
                wlrig.wait_for("the settings window active", lambda: active(rig, "Vantrel Settings"), 20)
            rig.key("Escape")

        # The last one as the person who found it went: the pointer then passed over the card and away.
        ways = [("its chooser cancelled, then Escape in the settings window", False, chooser_then_escape, False),
                ("its close button, after a while in the native window", True, close_button, False),
                ("brought up again and closed with Escape, after a while in the native window", True,
                 again_then_escape, True)]
        for number, (way, back, leave, pass_over) in enumerate(ways, len(cases) + 1):
            drop_picture(inbox, "Screenshot %d.png" % number)
            wlrig.wait_for("card %d shown" % number, lambda: count(support, "card-shown") == number)
            card = rig.window("Shot card")
            rig.move(card["x"] + card["width"] // 2, card["y"] + card["height"] // 2)
            rig.click(*middle(on_card("the Dropbox chip", button("Dropbox"))))
            wlrig.wait_for("the set-up started", lambda: count(support, "card-set-up") == number - len(cases), 10)
            check("%s: the settings window comes up with the keyboard" % way,
                  wlrig.within("the settings window active", lambda: active(rig, "Vantrel Settings"), 20))
            setup_checks(rig, check, way)
            check("%s: the card waits pinned" % way, pinned(True))
            if back:
                rig.click(width - 80, height - 50)
                wlrig.wait_for("the native window active", lambda: active(rig, "Typing"), 20)
                setup_checks(rig, check, way + ", back in the native window")
                before = window.text()
                rig.type("ab")
                check("%s: typed in the native window meanwhile, the letters arrive there" % way,
                      wlrig.within("the letters", lambda: window.text() == before + "ab", 10))
                check("%s: the card still waits pinned, unsent" % way,
                      pinned(True) and count(support, "card-send") == number - 1)
            leave()
            wlrig.wait_for("the settings window closed",
                           lambda: not any(w["title"] == "Vantrel Settings" for w in rig.windows()), 20)
            # Right after it went, at machine pace: letters and digits (the card's keys).
            before = window.text()
            rig.type("uvwxyz0123")
            arrived = wlrig.within("the keys", lambda: window.text() == before + "uvwxyz0123", 10)
            check("%s: the 10 keys typed right after arrive in the native window (%d did)" % (
                way, len(window.text()) - len(before)), arrived)
            check("%s: the native window has the keyboard, the card does not" % way,
                  active(rig, "Typing") and not active(rig, "Shot card"))
            card_checks(rig, check, "after " + way, window, "")
            check("%s: the card left waiting is no longer pinned" % way, pinned(False))
            if pass_over:
                # Through XWayland the rig's pointer is an absolute one, which leaves an X window for a
                # native one without a leave event.
                for x, y in ((card["x"] + 60, card["y"] + 100), (card["x"] + 120, card["y"] + 160)):
                    rig.move(x, y)
                    time.sleep(0.2)  # a person's pace
                rig.move(width // 2, height // 3)
            check("%s: the card left waiting counts down and sends" % way,
                  wlrig.within("card %d sent" % number, lambda: count(support, "card-send") == number, seconds + 10))
            rig.move(width // 2, height // 3)
            wlrig.wait_for("card %d gone" % number,
                           lambda: not any(w["title"] == "Shot card" for w in rig.windows()), 30)
        window.close()
        return check.failed
    finally:
        wlrig.stop(app)


# Ctrl+Shift+1 takes a picture of the screen.
REFUSED_CAPTURE_SETTINGS = {"captureScreenKeys": {"keyCode": 18, "modifiers": 0x60000}}


@contextlib.contextmanager
def refusing_capture(rig, program, scratch):
    """The vantrel program whose captures the desktop refuses: GNOME refuses through its permission
    store (the person once answered "Deny"), given back at the end; KDE's portal answers without
    asking, so there it is a copy of the program beside a capture program that fails as a refusing
    desktop does."""
    from wayland_capture import PERMISSION_STORE as permission
    if rig.desktop == "gnome":
        subprocess.run(permission + ["['no']"], check=True, capture_output=True)
        try:
            yield program
        finally:
            subprocess.run(permission + ["['yes']"], check=True, capture_output=True)
        return
    folder = os.path.join(scratch, "refusing")
    os.makedirs(folder, exist_ok=True)
    copy = os.path.join(folder, "vantrel")
    if not os.path.exists(copy):
        try:
            os.link(os.path.realpath(program), copy)
        except OSError:
            shutil.copy2(os.path.realpath(program), copy)
        tool = os.path.join(folder, "vantrel-screencapture")
        with open(tool, "w") as f:
            f.write("#!/bin/sh\necho 'the desktop refused the screenshot' >&2\nexit 1\n")
        os.chmod(tool, 0o755)
    yield copy


def refuse_capture(rig, support, number=1):
    """Presses the capture key until the `number`th capture is refused, and waits for "Capture Failed"."""
    failed = lambda: len([r for r in wlrig.records(support) if r.get("event") == "capture"]) >= number  # noqa: E731
    for _ in range(5):
        rig.key("ctrl+shift+1")
        if wlrig.within("the refused capture", failed, 10):
            break
    return rig.window("Capture Failed", 30)


def capture_failed_gives_keys_back(rig, program, scratch):
    """A capture refused while the native window has the keyboard and the settings window is open
    behind it: "Capture Failed" comes up without taking the keyboard, and once closed by its OK
    button the keyboard is the native window's again, with the settings window neither active nor
    raised."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "atspi"))
    import pyatspi
    from atspi_support import application, extents, find_where, showing
    home = os.path.join(scratch, "failed")
    check = Checks()
    with refusing_capture(rig, program, scratch) as copy:
        app, support, _ = start_vantrel(copy, home, settings=REFUSED_CAPTURE_SETTINGS,
                                        env={"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_ACCESSIBILITY": "1"})
        try:
            subprocess.run([copy], env=app_env(home), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=60)
            rig.window("Vantrel Settings")
            width, height = rig.screen_size()
            window = typing_window(rig, (width - 80, height - 50))
            refuse_capture(rig, support)
            check("\"Capture Failed\" leaves the keyboard with the native window",
                  wlrig.within("the native window active", lambda: active(rig, "Typing"), 5))
            # GNOME Shell says "“…” is ready" of a window that asked for the keyboard and was refused.
            ready = [b for b in banners(rig) if "Capture Failed" in b]
            check("\"Capture Failed\" comes up without a banner saying it is ready (%s)" % ready, not ready)
            names = [w["title"] for w in rig.windows()]
            check("\"Capture Failed\" stands above the native window",
                  "Capture Failed" in names and names.index("Capture Failed") > names.index("Typing"))
            # Once it is on the screen, a click on its words gives it the keyboard, as to any window:
            # they can be selected and its buttons reached with Tab.
            def takes_keys():
                hints = subprocess.run(["xprop", "-name", "Capture Failed", "WM_HINTS"], capture_output=True,
                                       text=True).stdout
                return "accepts input or input focus: True" in hints
            wlrig.within("the notice letting the keyboard in", takes_keys, 10)
            notice = next(w for w in rig.windows() if w["title"] == "Capture Failed")
            rig.click(notice["x"] + notice["width"] // 2, notice["y"] + notice["height"] // 3)
            check("a click on \"Capture Failed\" gives it the keyboard",
                  wlrig.within("the notice active", lambda: active(rig, "Capture Failed"), 10))
            accessible = application("Vantrel", matches=lambda a: (a.name or "").lower() == "vantrel")
            ok = wlrig.wait_for("the notice's OK button", lambda: find_where(
                accessible, lambda a: a.name == "OK" and a.getRole() == pyatspi.ROLE_PUSH_BUTTON and showing(a)), 20)
            x, y, w, h = extents(ok)
            rig.click(x + w // 2, y + h // 2)
            wlrig.wait_for("the notice closed",
                           lambda: not any(w["title"] == "Capture Failed" for w in rig.windows()), 20)
            check("after \"Capture Failed\" closes the native window has the keyboard",
                  wlrig.within("the native window active", lambda: active(rig, "Typing"), 10))
            windows = rig.windows()
            names = [w["title"] for w in windows]
            settings_window = next((w for w in windows if w["title"] == "Vantrel Settings"), None)
            print("windows after the notice:", json.dumps(windows))
            check("after \"Capture Failed\" the settings window neither has the keyboard nor stands above the "
                  "native window", settings_window is not None and not settings_window["active"] and
                  names.index("Vantrel Settings") < names.index("Typing"))
            letters = "uvwxyz"
            before = window.text()
            rig.type(letters)
            arrived = wlrig.within("the letters", lambda: window.text() == before + letters, 10)
            check("after \"Capture Failed\" the %d letters typed arrive in the native window (%d did)" % (
                len(letters), len(window.text()) - len(before)), arrived)
            window.close()
            return check.failed
        finally:
            wlrig.stop(app)


def whole_png(path):
    """The size of a PNG whose every chunk is there with its checksum, up to its end, and whose
    picture data holds every row; None for a torn or broken one."""
    import struct
    import zlib
    with open(path, "rb") as f:
        data = f.read()
    at, idat, size, ended = 8, b"", None, False
    while at + 12 <= len(data) and not ended:
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if len(body) != length or zlib.crc32(kind + body) != struct.unpack(">I", data[at + 8 + length:at + 12 + length])[0]:
            return None
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
            size = (width, height)
            rows = height * (1 + (width * channels * depth + 7) // 8)
        elif kind == b"IDAT":
            idat += body
        ended = kind == b"IEND"
        at += 12 + length
    try:
        return size if ended and size and len(zlib.decompress(idat)) == rows else None
    except zlib.error:
        return None


def gnome_shell_screenshot(rig, program, scratch):
    """GNOME Shell's own Shift+PrintScreen: its file, written at once into its Screenshots folder and
    held open a while, is moved into the inbox and becomes a card, the picture whole. When the card
    came, and when GNOME Shell let go of its file, is printed (the benchmark holds the figure)."""
    import glob
    import time
    app, support, inbox = start_vantrel(program, os.path.join(scratch, "gnome-shot"))
    check = Checks()
    shell = wlrig.session_pids()["compositor"]
    folder = os.path.join(os.environ["HOME"], "Pictures", "Screenshots")

    def held():
        """The screenshots GNOME Shell has open (the path follows a move into the inbox)."""
        found = []
        for fd in glob.glob("/proc/%d/fd/*" % shell):
            try:
                target = os.readlink(fd)
            except OSError:
                continue
            if target.startswith((folder + os.sep, inbox + os.sep)):
                found.append(target)
        return found
    try:
        wlrig.wait_for("GNOME Shell's folder routed", lambda: [
            r for r in wlrig.records(support)
            if r.get("event") == "routing" and r.get("tool") == "gnome-shell" and r.get("state") == "routed"], 60)
        started = time.monotonic()
        rig.key("shift+Print")
        times = {}
        while time.monotonic() - started < 30 and "card" not in times:
            now = time.monotonic() - started
            if held():
                times.setdefault("written", now)
            elif "written" in times:
                times.setdefault("closed", now)
            if count(support, "card-shown") == 1:
                times["card"] = now
            time.sleep(0.01)
        check("GNOME Shell's Shift+PrintScreen shows a card", "card" in times)
        print("GNOME Shell's file seen open at %s s, let go at %s s; the card at %s s" % tuple(
            ("%.2f" % times[k]) if k in times else "-" for k in ("written", "closed", "card")))
        shots = [n for n in os.listdir(inbox) if n.endswith(".png")]
        check("its file is moved into the inbox, none left in GNOME Shell's folder (%s)" % shots,
              len(shots) == 1 and not [n for n in os.listdir(folder) if not n.startswith(".")])
        if shots:
            wlrig.wait_for("GNOME Shell done with its file", lambda: not held(), 30)
            size = whole_png(os.path.join(inbox, shots[0]))
            check("the picture is whole, the screen's size (%s)" % (size,), size == rig.screen_size())
        return check.failed
    finally:
        wlrig.stop(app)


def native_without_xwayland(program, scratch):
    app, support, _ = start_vantrel(program, scratch)
    try:
        record = wlrig.wait_for("the wayland-native record", lambda: next(
            (r for r in wlrig.records(support) if r.get("event") == "wayland-native"), None))
        ok = "corner" in record.get("limits", "")
        print(("ok   " if ok else "FAIL ") + "without XWayland the event log says what does not work: " +
              record.get("limits", ""))
        return [] if ok else ["the wayland-native record names no limits"]
    finally:
        wlrig.stop(app)


def main():
    program = sys.argv[1]
    scratch = tempfile.mkdtemp(prefix="vantrel-wayland-")
    try:
        with wlrig.Rig() as rig:
            if os.environ.get("DISPLAY"):
                failures = (card_over_window(rig, program, scratch) + clicks_on_the_card(rig, program, scratch) +
                            clicks_keep_the_card_above(rig, program, scratch) +
                            capture_failed_gives_keys_back(rig, program, scratch))
                if rig.desktop == "gnome":
                    failures += gnome_shell_screenshot(rig, program, scratch)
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
