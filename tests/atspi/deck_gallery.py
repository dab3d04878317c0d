#!/usr/bin/python3
"""Drives the design kit's gallery window through AT-SPI, as a screen reader or a UI test would:
every control is found by its accessible name and role, operated through its actions, and its new
state read back. Run under a virtual X display and a private D-Bus session:

    xvfb-run -a dbus-run-session -- tests/atspi/deck_gallery.py build/bin/deck-gallery
"""
import os
import subprocess
import sys

import pyatspi

from atspi_support import ACCESSIBLE_QT, Checks, act, application, checked, find, label, start_accessibility_bus, \
    stop, text, wait_for


def main():
    gallery = sys.argv[1]
    start_accessibility_bus()
    window = subprocess.Popen([gallery, "--window"], env=dict(os.environ, **ACCESSIBLE_QT), stdout=subprocess.PIPE,
                              text=True)
    check = Checks()
    try:
        assert window.stdout.readline().strip() == "ready"
        app = application("deck-gallery")

        launch = wait_for("the switch Launch at login", lambda: find(app, "Launch at login", pyatspi.ROLE_CHECK_BOX))
        check("Launch at login starts on", lambda: checked(launch) and text(launch) == "On")
        act(launch, "Toggle", "Press")
        check("Launch at login turns off", lambda: not checked(launch) and text(launch) == "Off")

        sounds = find(app, "Play sounds", pyatspi.ROLE_CHECK_BOX)
        act(sounds, "Toggle", "Press")
        check("Play sounds turns on", lambda: checked(sounds))

        keep = wait_for("the select Keep copies", lambda: find(app, "Keep copies", pyatspi.ROLE_COMBO_BOX))
        check("Keep copies shows its choice", lambda: text(keep) == "As the last shot")
        act(keep, "ShowMenu", "Press")
        never = wait_for("the open list's row Never keep", lambda: find(app, "Never keep", pyatspi.ROLE_LIST_ITEM))
        act(never, "Press")
        check("choosing a row sets the select", lambda: text(keep) == "Never keep")
        check("the list closes", lambda: find(app, "Never keep", pyatspi.ROLE_LIST_ITEM) is None)

        path = find(app, "File path", pyatspi.ROLE_RADIO_BUTTON)
        act(path, "Press")
        check("the segment File path is chosen", lambda: checked(path))
        group = find(app, "Clipboard form", pyatspi.ROLE_PANEL) or find(app, "Clipboard form", pyatspi.ROLE_GROUPING)
        check("the segmented control names its choice", lambda: group is not None and text(group) == "File path")

        eye = find(app, "Show password", pyatspi.ROLE_PUSH_BUTTON)
        act(eye, "Press")
        check("the eye now hides the secret",
              lambda: find(app, "Hide password", pyatspi.ROLE_PUSH_BUTTON) is not None)

        check("the folder well names the folder",
              lambda: label(app, "File") is not None and text(label(app, "File")).startswith("~/Pictures/Vantrel"))
        check("Show in Files is a button", lambda: find(app, "Show in Files", pyatspi.ROLE_PUSH_BUTTON))
        check("the sentence's link is a link", lambda: find(app, "the help", pyatspi.ROLE_LINK))
        check("the caps speak the key names", lambda: label(app, "Ctrl+Alt+Super+V"))
    finally:
        stop(window)
    return check.outcome()


if __name__ == "__main__":
    sys.exit(main())
