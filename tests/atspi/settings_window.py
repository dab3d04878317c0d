#!/usr/bin/python3
"""Drives Vantrel's settings window through AT-SPI and XTest, as a screen reader and a user would:
the window opened by a later launch with a vantrel: link, the look's segmented control reached with
Tab (its focus ring seen on the screen) and chosen with Space, a rail row pressed by its accessible
name, a switch and a select changed (settings.json follows), a capture shortcut recorded with keys
posted through XTest, saved, and then grabbed (pressing it takes a shot), and the tour's inline
link on its second step reached with Tab, ringed, and followed with Return. Run under a virtual X
display and a private D-Bus session:

    xvfb-run -a dbus-run-session -- tests/atspi/settings_window.py build/bin/vantrel
"""
import subprocess
import sys

import pyatspi

from atspi_support import Checks, PrivateHome, Screenshot, act, application, checked, extents, find, find_where, \
    showing, start_accessibility_bus, tab_to, text, wait_for


def changed_pixels(before, after, area, inside=None):
    """How many pixels of `area` (x, y, width, height) differ clearly between two pictures of the
    screen, leaving out those of `inside` when given."""
    x, y, w, h = area
    count = 0
    for py in range(max(0, y), min(before.height, y + h)):
        for px in range(max(0, x), min(before.width, x + w)):
            if inside and inside[0] <= px < inside[0] + inside[2] and inside[1] <= py < inside[1] + inside[3]:
                continue
            if sum(abs(a - b) for a, b in zip(before.pixel(px, py), after.pixel(px, py))) > 96:
                count += 1
    return count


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

        # The look's segmented control from the keyboard: Tab reaches a segment, which shows its focus
        # ring (its picture on the screen changes), the next Tab moves the ring to the next segment,
        # and Space chooses that one.
        light = wait_for("the Light segment", lambda: find(window, "Light", pyatspi.ROLE_RADIO_BUTTON))
        dark = find(window, "Dark", pyatspi.ROLE_RADIO_BUTTON)
        unfocused = Screenshot()
        check("Tab reaches the Light segment", lambda: tab_to(window, light), 1)
        on_light = Screenshot()
        check("the Light segment shows its ring", lambda: changed_pixels(unfocused, on_light, extents(light)) >= 40)
        subprocess.run(["xdotool", "key", "Tab"], check=True)
        check("the next Tab reaches the Dark segment", lambda: dark.getState().contains(pyatspi.STATE_FOCUSED))
        on_dark = Screenshot()
        check("the ring moved to the Dark segment",
              lambda: changed_pixels(unfocused, on_dark, extents(dark)) >= 40 and
              changed_pixels(unfocused, on_dark, extents(light)) == 0)
        subprocess.run(["xdotool", "key", "space"], check=True)
        check("Space chose the look the ring is on", lambda: settings().get("appearance") == "dark")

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

        # The tour's second step: its inline "Destinations" link, reached with Tab, shows its ring round
        # its title, and Return follows it (the settings window turns to Destinations) while the tour
        # stays on its step.
        subprocess.run([program, "--welcome", "defaults"], env=env, check=True, timeout=30)
        tour = wait_for("the tour at its second step", lambda: next(
            (w for w in app if w is not None and w.name != "Vantrel Settings" and find(w, "Step 2 of 5")), None))
        link = wait_for("the Destinations link", lambda: find(tour, "Destinations", pyatspi.ROLE_LINK))
        unfocused = Screenshot()
        check("Tab reaches the Destinations link", lambda: tab_to(tour, link), 1)
        on_link = Screenshot()
        x, y, w, h = extents(link)
        check("the link shows its ring round its title, not over it",
              lambda: changed_pixels(unfocused, on_link, (x - 4, y - 3, w + 8, h + 6), inside=(x, y, w, h)) >= 30
              and changed_pixels(unfocused, on_link, (x + 1, y + 1, w - 2, h - 2)) == 0)
        subprocess.run(["xdotool", "key", "Return"], check=True)
        check("Return followed the link to Destinations", lambda: title() == "Destinations")
        check("the tour stayed on its second step", lambda: find(tour, "Step 2 of 5"))
    finally:
        scratch.stop(30)
    return check.outcome()


if __name__ == "__main__":
    sys.exit(main())
