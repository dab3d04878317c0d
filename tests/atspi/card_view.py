#!/usr/bin/python3
"""Drives the shot card through AT-SPI, as a screen reader would: every destination chip, tick and
button is found by its accessible name and role, its value read, and it is operated through its
actions; the card's callbacks are printed by the gallery program as they are called. Run under a
virtual X display and a private D-Bus session:

    xvfb-run -a dbus-run-session -- tests/atspi/card_view.py build/bin/deck-gallery
"""
import os
import queue
import subprocess
import sys
import threading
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


def text(accessible):
    t = accessible.queryText()
    return t.getText(0, t.characterCount)


def checked(accessible):
    return accessible.getState().contains(pyatspi.STATE_CHECKED)


def main():
    gallery = sys.argv[1]
    env = dict(os.environ)
    env.update(QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
    subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                    "org.a11y.Bus.GetAddress"], check=True, stdout=subprocess.DEVNULL)
    card = subprocess.Popen([gallery, "--card", "choosing"], env=env, stdout=subprocess.PIPE, text=True)
    said = queue.Queue()

    def listen():
        for line in card.stdout:
            said.put(line.strip())

    failures = []
    checks = [0]
    try:
        assert card.stdout.readline().strip() == "ready"
        threading.Thread(target=listen, daemon=True).start()
        desktop = pyatspi.Registry.getDesktop(0)
        app = wait_for("the card on the accessibility bus",
                       lambda: next((a for a in desktop if a is not None and a.name == "deck-gallery"), None))

        def check(label, condition):
            checks[0] += 1
            try:
                wait_for(label, condition, 10)
                print("ok   " + label)
            except AssertionError as error:
                print("FAIL " + label)
                failures.append(str(error))

        def heard(what):
            """Whether the card's callbacks said `what` next."""
            try:
                return said.get(timeout=5) == what
            except queue.Empty:
                return False

        clipboard = wait_for("the chip Clipboard", lambda: find(app, "Clipboard", pyatspi.ROLE_CHECK_BOX))
        check("a ticked chip says On", lambda: text(clipboard) == "On" and checked(clipboard))
        photos = find(app, "Photos", pyatspi.ROLE_CHECK_BOX)
        check("a ticked chip Photos says On", lambda: text(photos) == "On")
        folder = find(app, "Folder", pyatspi.ROLE_CHECK_BOX)
        check("an unticked chip says Off", lambda: text(folder) == "Off" and not checked(folder))
        act(folder, "Toggle", "Press")
        check("toggling the chip turns it on", lambda: text(folder) == "On" and checked(folder))
        dropbox = find(app, "Dropbox", pyatspi.ROLE_PUSH_BUTTON)
        check("a destination that is not set up is a button saying Not set up",
              lambda: dropbox is not None and text(dropbox) == "Not set up")
        act(dropbox, "Press")
        check("pressing it asks for its set-up", lambda: heard("set-up dropbox"))

        keep = find(app, "Keep a copy", pyatspi.ROLE_CHECK_BOX)
        check("the Keep tick says On", lambda: text(keep) == "On")
        act(keep, "Toggle", "Press")
        check("the Keep tick turns off", lambda: text(keep) == "Off" and not checked(keep))
        check("the make-default tick says Off",
              lambda: text(find(app, "Make these my defaults", pyatspi.ROLE_CHECK_BOX)) == "Off")

        for name, callback in (("Send Now", "send"), ("Open", "open"), ("Forget this shot", "forget"),
                               ("Copy Text", "copy-text"), ("Mark Up", "mark-up")):
            button = find(app, name, pyatspi.ROLE_PUSH_BUTTON)
            check("the button " + name + " is there", lambda: button is not None)
            if button is not None:
                act(button, "Press")
                check("the button " + name + " calls " + callback, lambda: heard(callback))

        private = find(app, "Private", pyatspi.ROLE_CHECK_BOX)
        act(private, "Toggle", "Press")
        check("the Private tick turns on", lambda: text(private) == "On")
        check("with Private ticked a chip says Off, private", lambda: text(photos) == "Off, private")
        check("the ticked chip too", lambda: text(clipboard) == "Off, private")
        check("the destination that is not set up too",
              lambda: text(find(app, "Dropbox", pyatspi.ROLE_CHECK_BOX)) == "Off, private")
        check("the Keep tick is shown off while private", lambda: text(keep) == "Off")
    finally:
        card.terminate()
        try:
            card.wait(10)
        except subprocess.TimeoutExpired:
            card.kill()
    if failures:
        print("\n".join(failures))
    print("%d passed, %d failed" % (checks[0] - len(failures), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
