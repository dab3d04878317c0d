"""The shot card and the keyboard in an X desktop session (scripts/desktop-session: openbox, the
desktop portal with its GTK backend, the accessibility bus), with a maximised X window that has the
keyboard:

- the window switcher (Alt+Tab) never goes to the card, before a click on it or after one;
- a click on a card gives it the keyboard; Escape gives it back at once to the window that had it,
  so letters typed right after Escape, in the same stream of keys, all arrive there, even while the
  window manager does not answer;
- a card waiting for the set-up started from its dashed chip stays below the settings window and the
  folder chooser opened there: the chooser is never under the card.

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

        # The dashed Folder chip of the next card opens the settings window at Folder; its chooser
        # comes above the waiting card.
        drop_picture(home.inbox, "Screenshot 2.png")
        card = wait_for("the second card", lambda: window_named("^Shot card$"))
        chip = wait_for("the Folder chip", lambda: next(
            (c for c in find_all(app, pyatspi.ROLE_PUSH_BUTTON, "Folder") if showing(c)), None))
        click(*middle(chip))
        wait_for("the set-up started on the card", lambda: "card-set-up" in home.events(), 10)
        settings = wait_for("the settings window", lambda: window_named("^Vantrel Settings$"))
        choose = wait_for("a Choose… button", lambda: next(
            (b for b in find_all(app, pyatspi.ROLE_PUSH_BUTTON, "Choose\u2026") if showing(b)), None))
        before = set(stacking())
        act(choose, "Press")
        chooser = wait_for("the folder chooser", lambda: next(
            (w for w in stacking() if w not in before and w not in (card, settings)), None))
        check("the card no longer stays above other windows",
              lambda: "_NET_WM_STATE_ABOVE" not in out("xprop", "-id", str(card), "_NET_WM_STATE"))
        check("the folder chooser is above the card",
              lambda: card in stacking() and stacking().index(chooser) > stacking().index(card))
        check("the settings window is above the card", lambda: stacking().index(settings) > stacking().index(card))
    finally:
        for opened in windows:
            opened.close()
        home.stop(15)
        home.remove()
    return check.outcome()


if __name__ == "__main__":
    sys.exit(main())
