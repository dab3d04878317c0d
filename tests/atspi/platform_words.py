#!/usr/bin/python3
"""Reads every page of the real application's settings window and every step of its welcome tour
as a screen reader does (accessible names, descriptions and texts through AT-SPI) and checks that
none names another desktop's pieces: no iPhone, Mac, Finder, ~/Library folder, System Settings,
menu bar, Dock or key symbol, and no "press Space for a window", which our capture tool does not
do. Run in the desktop session:

    scripts/desktop-session --private-home -- tests/atspi/platform_words.py build/bin/vantrel
"""
import re
import subprocess
import sys

import pyatspi

from atspi_support import Checks, PrivateHome, application, find, find_where, start_accessibility_bus, wait_for

FOREIGN = re.compile(
    r"(?<!\w)(iPhone|iPad|iCloud Photos|Mac|macOS|Finder|Keychain|Touch ID|Apple Watch|System Preferences"
    r"|System Settings|Privacy & Security|menu bar|Dock)(?!\w)"
    r"|Library/|Mobile Documents|CloudStorage|[\u2318\u2325\u2303]|press Space for a window")

# Each page and step with one text it must show, so that a page read empty cannot pass.
PAGES = [("general", "General", "How Vantrel sits on this computer, and how the card behaves."),
         ("capture", "Capture", "Drag a rectangle, or click a window."),
         ("destinations", "Destinations", "Screenshots"),
         ("log", "Shot Log", "Every screenshot routed on this computer, and a way to send one again."),
         ("about", "About", "This build, updates, its data on disk, and where to find Orvane.")]
STEPS = {1: "Vantrel Catches Every Screenshot", 2: "Screenshots", 3: "Nothing under ~/Dropbox. Any folder works meanwhile.",
         4: "Secret access key", 5: "Finish"}



def said(root):
    """Every name, description and text under `root`, with the role it belongs to."""
    found = []

    def collect(accessible):
        role = accessible.getRoleName()
        for what in (accessible.name, accessible.description):
            if what:
                found.append((role, what))
        if accessible.getRole() != pyatspi.ROLE_PASSWORD_TEXT:
            try:
                t = accessible.queryText()
                found.append((role, t.getText(0, t.characterCount)))
            except NotImplementedError:
                pass
        return False

    pyatspi.findAllDescendants(root, lambda a: a is not None and collect(a))
    return found


def foreign(root):
    """The texts under `root` that name another desktop's pieces."""
    return sorted({"%s: %r" % (role, what) for role, what in said(root) if FOREIGN.search(what)})


def main():
    program = sys.argv[1]
    scratch = PrivateHome("vantrel-words-atspi-",
                          {"hasSeenWelcome": True, "logLock": {"askToUnlock": False, "graceSeconds": 300}})
    start_accessibility_bus()
    scratch.start(program)
    check = Checks(20)
    try:
        wait_for("Vantrel watching its inbox", lambda: "inbox-watching" in scratch.events(), 60)
        app = application("Vantrel", matches=lambda a: (a.name or "").lower() == "vantrel")

        def window_named(name):
            return next((c for c in app if c is not None and c.name == name), None)

        for raw, title, shown in PAGES:
            subprocess.run([program, "vantrel://settings/" + raw], env=scratch.env, check=True, timeout=30)
            window = wait_for("the settings window", lambda: window_named("Vantrel Settings"))
            wait_for("the page " + title, lambda: find_where(
                window, lambda a: a.description == "Page title").name == title)
            check("the %s page shows %r" % (title, shown), lambda: any(shown == what for _, what in said(window)))
            found = foreign(window)
            print("\n".join("     " + line for line in found))
            check("the %s page names no other desktop's pieces" % title, lambda: not found, 0.1)

        # The tour, opened at its first step and walked by its step chips.
        subprocess.run([program, "--welcome", "1"], env=scratch.env, check=True, timeout=60)
        window = wait_for("the tour window", lambda: find(app, "Welcome to Vantrel"), 60)
        for step, shown in STEPS.items():
            chip = wait_for("the chip of step %d" % step, lambda: find_where(
                window, lambda a: a.name.startswith("Step %d," % step) and a.getRole() == pyatspi.ROLE_PUSH_BUTTON))
            if not chip.getState().contains(pyatspi.STATE_SELECTED):
                chip.queryAction().doAction(0)
            wait_for("step %d on screen" % step, lambda: chip.getState().contains(pyatspi.STATE_SELECTED))
            check("tour step %d shows %r" % (step, shown), lambda: any(shown == what for _, what in said(window)))
            found = foreign(window)
            print("\n".join("     " + line for line in found))
            check("tour step %d names no other desktop's pieces" % step, lambda: not found, 0.1)
    finally:
        scratch.stop(30)
    return check.outcome()


if __name__ == "__main__":
    sys.exit(main())
