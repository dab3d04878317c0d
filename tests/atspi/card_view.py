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

import pyatspi

from atspi_support import ACCESSIBLE_QT, Checks, act, application, checked, find, start_accessibility_bus, stop, text, \
    wait_for


def main():
    gallery = sys.argv[1]
    start_accessibility_bus()
    card = subprocess.Popen([gallery, "--card", "choosing"], env=dict(os.environ, **ACCESSIBLE_QT),
                            stdout=subprocess.PIPE, text=True)
    said = queue.Queue()

    def listen():
        for line in card.stdout:
            said.put(line.strip())

    check = Checks()
    try:
        assert card.stdout.readline().strip() == "ready"
        threading.Thread(target=listen, daemon=True).start()
        app = application("deck-gallery")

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
        stop(card)
    return check.outcome()


if __name__ == "__main__":
    sys.exit(main())
