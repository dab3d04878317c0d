#!/usr/bin/python3
"""Drives the Destinations page of a running test program through AT-SPI, as a screen reader
would: controls are found by accessible name and role and operated through their actions.

    drive_pane.py <application name>

Prints "ok <check>" per check and exits 0 when all held; the calling test then reads the settings
file for what the page changed.
"""
import sys
import time

import pyatspi

DEADLINE = 30.0


def wait_for(what, condition, deadline=DEADLINE):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        try:
            value = condition()
        except Exception:  # the tree changes while the page redraws
            value = None
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def find_all(root, name, role):
    return pyatspi.findAllDescendants(root, lambda a: a is not None and a.name == name and a.getRole() == role)


def find(root, name, role):
    return pyatspi.findDescendant(root, lambda a: a is not None and a.name == name and a.getRole() == role)


def act(accessible, *names):
    action = accessible.queryAction()
    offered = [action.getName(i) for i in range(action.nActions)]
    for name in names:
        if name in offered:
            action.doAction(offered.index(name))
            return
    raise AssertionError("%s offers only %s" % (accessible.name, offered))


def text(accessible):
    t = accessible.queryText()
    return t.getText(0, t.characterCount)


def checked(accessible):
    return accessible.getState().contains(pyatspi.STATE_CHECKED)


def main():
    name = sys.argv[1]
    desktop = pyatspi.Registry.getDesktop(0)
    app = wait_for("the program on the accessibility bus",
                   lambda: next((a for a in desktop if a is not None and a.name == name), None))

    # One "On the card by default" switch per destination, in the page's order: Clipboard, Photos, ...
    switches = wait_for("six switches", lambda: (lambda s: s if len(s) == 6 else None)(
        find_all(app, "On the card by default", pyatspi.ROLE_CHECK_BOX)))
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

    title = wait_for("the paste row retitled", lambda: find(app, "Paste the picture instead", pyatspi.ROLE_LABEL)
                     or find(app, "Paste the picture instead", pyatspi.ROLE_STATIC))
    print("ok the paste row follows: " + title.name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
