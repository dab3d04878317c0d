#!/usr/bin/python3
"""Drives the Destinations page of a running test program through AT-SPI, as a screen reader
would: controls are found by accessible name and role and operated through their actions.

    drive_pane.py <application name>

Prints "ok <check>" per check and exits 0 when all held; the calling test then reads the settings
file for what the page changed.
"""
import os
import sys

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "atspi"))
from atspi_support import act, application, checked, find, find_all, label, text, wait_for  # noqa: E402


def main():
    name = sys.argv[1]
    app = application(name)

    # One "On the card by default" switch per destination, in the page's order: Clipboard, Photos, ...
    switches = wait_for("six switches", lambda: (lambda s: s if len(s) == 6 else None)(
        find_all(app, pyatspi.ROLE_CHECK_BOX, "On the card by default")))
    photos = switches[1]
    wait_for("the Photos switch on", lambda: checked(photos))
    act(photos, "Toggle", "Press")
    wait_for("the Photos switch off", lambda: not checked(photos))
    print("ok Photos switch turned off")

    form = wait_for("the select What it copies", lambda: find(app, "What it copies", pyatspi.ROLE_COMBO_BOX))
    wait_for("the picture chosen", lambda: text(form) == "The picture")
    act(form, "ShowMenu", "Press")
    row = wait_for("the row The file's path", lambda: find(app, "The file's path", pyatspi.ROLE_LIST_ITEM))
    act(row, "Press")
    wait_for("the path chosen", lambda: text(form) == "The file's path")
    print("ok What it copies set to the path")

    title = wait_for("the paste row retitled", lambda: label(app, "Paste the picture instead"))
    print("ok the paste row follows: " + title.name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
