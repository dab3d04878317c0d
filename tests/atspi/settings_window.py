#!/usr/bin/python3
"""Drives Vantrel's settings window through AT-SPI and XTest, as a screen reader and a user would:
the window opened by a later launch with a vantrel: link, a rail row pressed by its accessible name,
a switch and a select changed (settings.json follows), and a capture shortcut recorded with keys
posted through XTest, saved, and then grabbed (pressing it takes a shot). Run under a virtual X
display and a private D-Bus session:

    xvfb-run -a dbus-run-session -- tests/atspi/settings_window.py build/bin/vantrel
"""
import subprocess
import sys

import pyatspi

from atspi_support import Checks, PrivateHome, act, application, checked, find, find_where, showing, \
    start_accessibility_bus, text, wait_for


def main():
    program = sys.argv[1]
    scratch = PrivateHome("vantrel-settings-atspi-", {"hasSeenWelcome": True})
    env, settings, events = scratch.env, scratch.read_settings, scratch.events
    start_accessibility_bus()
    scratch.start(program)
    check = Checks()
    try:
        wait_for("Vantrel watching its inbox", lambda: "inbox-watching" in events(), 60)
        subprocess.run([program, "vantrel://settings/general"], env=env, check=True, timeout=30)
        app = application("Vantrel", matches=lambda a: (a.name or "").lower() == "vantrel")
        def settings_window():
            for child in app:
                if child is not None and child.name == "Vantrel Settings":
                    return child
            print("windows: %s" % [(c.name, c.getRoleName()) for c in app if c is not None])
            return None
        window = wait_for("the settings window", settings_window)
        def title():
            return find_where(window, lambda a: a.description == "Page title").name
        check("the link opened General", lambda: title() == "General")

        # A switch: Sound when a shot is sent.
        sound = wait_for("the switch Sound when a shot is sent",
                         lambda: find(window, "Sound when a shot is sent", pyatspi.ROLE_CHECK_BOX))
        check("the sound switch starts off", lambda: not checked(sound))
        act(sound, "Toggle", "Press")
        check("the sound switch turns on", lambda: checked(sound))
        check("settings.json has playSound on", lambda: settings().get("playSound") is True)

        # A select: Wait before sending.
        wait = find(window, "Wait before sending", pyatspi.ROLE_COMBO_BOX)
        check("the select shows 6 seconds", lambda: text(wait) == "6 seconds")
        act(wait, "ShowMenu", "Press")
        fifteen = wait_for("the row 15 seconds", lambda: find(app, "15 seconds", pyatspi.ROLE_LIST_ITEM))
        act(fifteen, "Press")
        check("the select shows 15 seconds", lambda: text(wait) == "15 seconds")
        check("settings.json has cardSeconds 15", lambda: settings().get("cardSeconds") == 15)

        # A change made in the file shows in the open window.
        data = settings()
        data["playSound"] = False
        scratch.write_settings(data)
        check("an edit of settings.json shows at once", lambda: not checked(sound))

        # The rail: Capture.
        capture = find(window, "Capture", pyatspi.ROLE_PAGE_TAB)
        act(capture, "Press")
        check("the rail switched to Capture", lambda: title() == "Capture")
        check("the Capture row is selected", lambda: capture.getState().contains(pyatspi.STATE_SELECTED))

        # The recorder of Capture Screen: pressed, then keys through XTest.
        field = wait_for("the Capture Screen shortcut",
                         lambda: find_where(window, lambda a: a.name == "Shortcut" and a.description == "Capture Screen"
                                            and a.getRole() == pyatspi.ROLE_PUSH_BUTTON))
        check("the field is not set", lambda: text(field) == "Not set")
        act(field, "Press")
        check("the field listens", lambda: text(field) == "Listening for new keys")
        subprocess.run(["xdotool", "key", "ctrl+alt+8"], check=True)
        check("the field shows the new keys", lambda: text(field) == "Ctrl+Alt+8")
        check("settings.json holds the combination",
              lambda: settings().get("captureScreenKeys") == {"keyCode": 28, "modifiers": 0xC0000})
        # Grabbed: the keys now take a shot of the screen, which reaches the card.
        before = events().count("card-shown")
        subprocess.run(["xdotool", "key", "ctrl+alt+8"], check=True)
        check("the recorded keys take a shot", lambda: events().count("card-shown") > before, 40)

        # While another box listens, Vantrel's own keys do not run: they reach the box, which refuses
        # them in words in place of its keys.
        selection = find_where(window, lambda a: a.name == "Shortcut" and a.description == "Capture Selection"
                               and a.getRole() == pyatspi.ROLE_PUSH_BUTTON)
        act(selection, "Press")
        check("the Capture Selection box listens", lambda: text(selection) == "Listening for new keys")
        shots = events().count("hotkey")

        def refusal():
            found = find_where(window, lambda a: a.description == "Refusal" and showing(a))
            return found.name if found else ""
        subprocess.run(["xdotool", "key", "ctrl+alt+8"], check=True)
        check("Vantrel's own keys are refused in words",
              lambda: refusal() == "Ctrl+Alt+8 is already one of Vantrel's own shortcuts.")
        # A key the settings cannot name is refused too.
        subprocess.run(["xdotool", "key", "ctrl+alt+Home"], check=True)
        check("a key without a name is refused in words",
              lambda: refusal() == "That key cannot be part of a shortcut. Choose another.")
        check("the box still listens", lambda: text(selection) == "Listening for new keys")
        check("no shot was taken while it listened", lambda: events().count("hotkey") == shots)
        subprocess.run(["xdotool", "key", "Escape"], check=True)
        check("Escape ends listening", lambda: text(selection) == "Not set")
        check("settings.json kept no selection keys", lambda: settings().get("captureSelectionKeys") is None)
        before = events().count("card-shown")
        subprocess.run(["xdotool", "key", "ctrl+alt+8"], check=True)
        check("afterwards the keys take a shot again", lambda: events().count("card-shown") > before, 40)
    finally:
        scratch.stop(30)
    return check.outcome()


if __name__ == "__main__":
    sys.exit(main())
