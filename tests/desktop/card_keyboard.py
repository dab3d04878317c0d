"""The shot card and the keyboard in an X desktop session (scripts/desktop-session: openbox, the
desktop portal with its GTK backend, the accessibility bus), with a maximised X window that has the
keyboard:

- the window switcher (Alt+Tab) never goes to the card, before a click on it or after one;
- a click on a card gives it the keyboard; Escape gives it back at once to the window that had it,
  so letters typed right after Escape, in the same stream of keys, all arrive there, even while the
  window manager does not answer;
- a card waiting for the set-up started from its dashed chip stays above every window, pinned, with
  the settings window clear of it; while the folder chooser opened there is up, the card does not
  cover it (it is off the screen), and it is back above every window, still pinned, once the chooser
  has gone, the keyboard in the settings window again; however the set-up is left (the chooser cancelled then Escape, or the window's close button), the keys typed
  right after all arrive in the window that had the keyboard, and the card never has it.

The argument is the vantrel program."""
import os
import re
import signal
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "atspi"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import pyatspi  # noqa: E402
import wlrig  # noqa: E402
from atspi_support import (Checks, PrivateHome, act, application, extents, find_all, find_where,  # noqa: E402
                           showing, wait_for)


def out(*command):
    return subprocess.run(command, capture_output=True, text=True).stdout


def window_named(pattern):
    found = out("xdotool", "search", "--onlyvisible", "--name", pattern).split()
    return int(found[0]) if found else None


def active():
    found = out("xdotool", "getactivewindow").strip()
    return int(found) if found else None


def stacking():
    """The managed windows from the bottom of the stack to its top."""
    return [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", out("xprop", "-root", "_NET_CLIENT_LIST_STACKING"))]


def above(window):
    return "_NET_WM_STATE_ABOVE" in out("xprop", "-id", str(window), "_NET_WM_STATE")


def frame(window):
    """A window's own area on the screen, without the window manager's frame: x, y, width, height."""
    info = out("xwininfo", "-id", str(window))
    value = lambda name: int(re.search(name + r":\s+(-?\d+)", info).group(1))  # noqa: E731
    return value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height")


def overlap(a, b):
    return a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3]


def drop_picture(inbox, name):
    picture = os.path.join(inbox, "." + name)
    wlrig.write_png(picture, 320, 200, [bytes([0, 128, 128]) * 320] * 200)
    os.rename(picture, os.path.join(inbox, name))


def middle(accessible):
    x, y, width, height = extents(accessible)
    return x + width // 2, y + height // 2


def click(x, y):
    subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"], check=True)


def main():
    program = sys.argv[1]
    home = PrivateHome("vantrel-card-keyboard-", {"hasSeenWelcome": True, "cardCorner": "bottomRight",
                                                  "cardSeconds": 300})
    check = Checks()
    window = None
    windows = []
    home.start(program)
    try:
        wait_for("Vantrel watching its inbox", lambda: "inbox-watching" in home.events(), 60)
        other = wlrig.start_text_window("Other", backend="x11")
        windows.append(other)
        other_id = wait_for("the other X window", lambda: window_named("^Other$"))
        window = wlrig.start_text_window("Typing", backend="x11")
        windows.append(window)
        typing = wait_for("the X window", lambda: window_named("^Typing$"))
        subprocess.run(["xdotool", "type", "--delay", "20", "ab"], check=True)
        window.wait_text("ab")

        drop_picture(home.inbox, "Screenshot 1.png")
        card = wait_for("the card", lambda: window_named("^Shot card$"))
        wait_for("the card shown", lambda: home.events().count("card-shown") == 1)
        app = application("Vantrel", matches=lambda a: (a.name or "").lower() == "vantrel")
        picture = wait_for("the card's picture", lambda: find_where(
            app, lambda a: a.name == "Picture" and (a.description or "").startswith("Click to keep") and showing(a)))

        def switch(when, expected, name):
            """Alt+Tab from the active window: the window manager's switcher goes to the window
            `expected` (openbox goes to the window that had the keyboard last), never to the card."""
            before = active()
            subprocess.run(["xdotool", "key", "alt+Tab"], check=True)
            wait_for("another window active", lambda: active() not in (before, None))
            check("%s: Alt+Tab goes to %s, not to the card" % (when, name), lambda: active() == expected)

        # The window switcher leaves the card out, before a click on it and after one.
        switch("before a click on the card", other_id, "the other window")
        switch("before a click on the card", typing, "the window that had the keyboard")
        click(*middle(picture))
        check("a click on the card gives it the keyboard", lambda: active() == card)
        switch("after a click on the card", typing, "the window that had the keyboard")
        switch("after a click on the card", other_id, "the other window")
        switch("after a click on the card", typing, "the window that had the keyboard")

        # A click on the card's picture gives the card the keyboard; Escape gives it back at once.
        click(*middle(picture))
        check("a click on the card gives it the keyboard", lambda: active() == card)
        # Escape and the letters right after it, in one stream of keys, while the window manager is
        # too busy to answer anyone (stopped, as a loaded machine may keep it a while): the keyboard
        # is back at once only when every letter arrives in the window that had it (the card drops
        # the others) without waiting for the window manager.
        manager = wlrig.session_pids()["openbox"]
        os.kill(manager, signal.SIGSTOP)
        try:
            subprocess.run(["xdotool", "key", "Escape", "type", "--delay", "20", "cdefghij"], check=True)
            shown = window_named("^Shot card$") == card
            wait_for("the card sent", lambda: home.events().count("card-send") == 1, 10)
            arrived = {}

            def letters():
                arrived["text"] = window.text()
                return arrived["text"] == "abcdefghij"
            check("the 8 letters typed right after Escape all arrive in the window that had the keyboard",
                  letters)
            print("letters that arrived after Escape: %d of 8 (%r)" % (len(arrived.get("text", "")) - 2,
                                                                     arrived.get("text")))
        finally:
            os.kill(manager, signal.SIGCONT)
        check("the card still showed once they were typed", lambda: shown, 1)
        check("the window that had the keyboard has it", lambda: active() == typing)
        wait_for("the first card gone", lambda: window_named("^Shot card$") is None)

        # The dashed Folder chip of the next card opens the settings window at Folder, clear of the
        # card, which stays above every window while it waits pinned; its chooser is never under the
        # card, which is off the screen while the chooser is up. However the set-up is left (its
        # chooser cancelled, then Escape; the window's close button), the keyboard is the X window's
        # again and the card never has it.
        drop_picture(home.inbox, "Screenshot 2.png")
        card = wait_for("the second card", lambda: window_named("^Shot card$"))
        for number, way in enumerate(("the chooser cancelled, then Escape", "the close button"), 1):
            # On the card where it is now (it came back in a new window after the last set-up).
            chip = wait_for("the Folder chip on the card", lambda: next(
                (c for c in find_all(app, pyatspi.ROLE_PUSH_BUTTON, "Folder")
                 if showing(c) and overlap(extents(c), frame(window_named("^Shot card$")))), None))
            click(*middle(chip))
            wait_for("the set-up started on the card", lambda: home.events().count("card-set-up") == number, 10)
            settings = wait_for("the settings window", lambda: window_named("^Vantrel Settings$"))
            check("%s: the settings window has the keyboard" % way, lambda: active() == settings)
            check("%s: the card stays above other windows" % way, lambda: above(card))
            check("%s: the card is above the settings window" % way,
                  lambda: stacking().index(card) > stacking().index(settings))
            check("%s: the settings window is clear of the card" % way,
                  lambda: not overlap(frame(settings), frame(card)))
            check("%s: the card waits pinned" % way, lambda: find_where(
                app, lambda a: a.name == "Picture" and (a.description or "").startswith("Click to let")))
            if number == 1:
                choose = wait_for("a Choose… button", lambda: next(
                    (b for b in find_all(app, pyatspi.ROLE_PUSH_BUTTON, "Choose\u2026") if showing(b)), None))
                before = set(stacking())
                act(choose, "Press")
                chooser = wait_for("the folder chooser", lambda: next(
                    (w for w in stacking() if w not in before and w not in (card, settings) and
                     not re.search(r'"Shot card"', out("xprop", "-id", str(w), "WM_NAME"))), None))
                check("the folder chooser comes above the settings window", lambda: chooser in stacking() and
                      stacking().index(settings) < stacking().index(chooser))
                wait_for("the chooser active", lambda: active() == chooser, 20)

                def clear_of_chooser():
                    shown = window_named("^Shot card$")
                    return shown is None or not overlap(frame(shown), frame(chooser))
                check("the card does not cover the folder chooser (%dx%d)" % frame(chooser)[2:], clear_of_chooser)
                subprocess.run(["xdotool", "key", "Escape"], check=True)
                wait_for("the chooser gone", lambda: chooser not in stacking(), 20)
                wait_for("the settings window active", lambda: active() == settings, 20)
                card = wait_for("the card back", lambda: window_named("^Shot card$"))
                check("after the chooser: the card is back above every window, the settings window active",
                      lambda: above(card) and stacking().index(card) > stacking().index(settings) and
                      active() == settings)
                check("after the chooser: the card still waits pinned", lambda: find_where(
                    app, lambda a: a.name == "Picture" and (a.description or "").startswith("Click to let")
                    and showing(a)))
                subprocess.run(["xdotool", "key", "Escape"], check=True)
            else:
                # The close button at the right end of the title bar, above the window's own area.
                x, y, width, _ = frame(settings)
                decoration = [int(v) for v in
                              re.findall(r"\d+", out("xprop", "-id", str(settings), "_NET_FRAME_EXTENTS"))]
                click(x + width - 8, y - decoration[2] // 2)
            wait_for("the settings window closed", lambda: window_named("^Vantrel Settings$") is None, 20)
            # At machine pace, right after the window went: every letter arrives in the X window.
            before_text = window.text()
            subprocess.run(["xdotool", "type", "--delay", "20", "uvwxyz0123"], check=True)
            check("%s: the 10 keys typed right after arrive in the window that had the keyboard" % way,
                  lambda: window.text() == before_text + "uvwxyz0123")
            check("%s: the window that had the keyboard has it" % way, lambda: active() == typing)
            check("%s: the card is still up, above other windows" % way,
                  lambda: window_named("^Shot card$") is not None and above(window_named("^Shot card$")))
            card = window_named("^Shot card$") or card
            check("%s: the card counts down again" % way, lambda: find_where(
                app, lambda a: a.name == "Picture" and (a.description or "").startswith("Click to keep")))
    finally:
        for opened in windows:
            opened.close()
        home.stop(15)
        home.remove()
    return check.outcome()


if __name__ == "__main__":
    sys.exit(main())
