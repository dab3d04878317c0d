#!/usr/bin/python3
"""Drives the design kit's gallery window through AT-SPI, as a screen reader or a UI test would:
every control is found by its accessible name and role, operated through its actions, and its new
state read back. Run under a virtual X display and a private D-Bus session:

    xvfb-run -a dbus-run-session -- tests/atspi/deck_gallery.py build/bin/deck-gallery
"""
import os
import subprocess
import sys
import time

import pyatspi

DEADLINE = 30.0


def wait_for(what, condition, deadline=DEADLINE):
    """Polls `condition` until it gives something true; fails the test at the deadline."""
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        try:
            value = condition()
        except Exception:  # the tree changes under us while windows come and go
            value = None
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def find(root, name, role):
    """The first element under `root` with this accessible name and role."""
    return pyatspi.findDescendant(root, lambda a: a is not None and a.name == name and a.getRole() == role)


def act(accessible, *names):
    """Runs the first of the named actions the element offers."""
    action = accessible.queryAction()
    offered = [action.getName(i) for i in range(action.nActions)]
    for name in names:
        if name in offered:
            action.doAction(offered.index(name))
            return
    raise AssertionError("%s offers only %s" % (accessible.name, offered))


def label(root, name):
    """A text element (Qt's static text is a label to AT-SPI)."""
    return find(root, name, pyatspi.ROLE_LABEL) or find(root, name, pyatspi.ROLE_STATIC)


def text(accessible):
    t = accessible.queryText()
    return t.getText(0, t.characterCount)


def checked(accessible):
    return accessible.getState().contains(pyatspi.STATE_CHECKED)


def start_accessibility_bus():
    """Starts the accessibility bus of this D-Bus session (asking for its address starts it)."""
    subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                    "org.a11y.Bus.GetAddress"], check=True, stdout=subprocess.DEVNULL)


class Checks:
    """Named checks, each waiting for its condition; a failure is noted and the run goes on."""

    def __init__(self, deadline=10):
        self.deadline = deadline
        self.count = 0
        self.failures = []

    def __call__(self, label, condition):
        self.count += 1
        try:
            wait_for(label, condition, self.deadline)
            print("ok   " + label)
        except AssertionError as error:
            print("FAIL " + label)
            self.failures.append(str(error))

    def outcome(self):
        """Prints the failures and the counts; the program's exit status."""
        if self.failures:
            print("\n".join(self.failures))
        print("%d passed, %d failed" % (self.count - len(self.failures), len(self.failures)))
        return 1 if self.failures else 0


def main():
    gallery = sys.argv[1]
    env = dict(os.environ)
    env.update(QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
    start_accessibility_bus()
    window = subprocess.Popen([gallery, "--window"], env=env, stdout=subprocess.PIPE, text=True)
    check = Checks()
    try:
        assert window.stdout.readline().strip() == "ready"
        desktop = pyatspi.Registry.getDesktop(0)
        app = wait_for("the gallery on the accessibility bus",
                       lambda: next((a for a in desktop if a is not None and a.name == "deck-gallery"), None))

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
        window.terminate()
        try:
            window.wait(10)
        except subprocess.TimeoutExpired:
            window.kill()
    return check.outcome()


if __name__ == "__main__":
    sys.exit(main())
