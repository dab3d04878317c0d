#!/usr/bin/python3
"""Drives the real application's update window through AT-SPI, as a screen reader or a UI test
would: Vantrel is started with "--preview-update-window" in a private home, later launches hand
it the other stages (the one-Vantrel hand-over), and every stage is read back by the accessible
names of its texts and buttons; Install and Relaunch in the preview moves to the download, and
the window's buttons hide it. Run under a virtual X display and a private D-Bus session:

    xvfb-run -a dbus-run-session -- tests/atspi/update_window.py build/bin/vantrel
"""
import os
import subprocess
import sys

import pyatspi

from atspi_support import Checks, PrivateHome, act, application, find, find_all, showing, start_accessibility_bus, \
    wait_for
from atspi_support import label as find_label

NOTES = """<html><body><h2>What's New</h2><ul>
<li><b>Updates of its own:</b> finds, checks and installs new versions.</li>
<li>A second item &amp; more.</li></ul>
<h2>Fixed</h2><ul><li>Long folder names fit.</li></ul>
<img src="https://example.com/tracker.png"><script>alert(1)</script></body></html>"""


def main():
    vantrel = sys.argv[1]
    scratch = PrivateHome("vantrel-update-window-", {"hasSeenWelcome": True})
    env = scratch.env
    notes = os.path.join(scratch.scratch, "notes.html")
    with open(notes, "w") as f:
        f.write(NOTES)
    start_accessibility_bus()
    check = Checks()
    scratch.start(vantrel, "--preview-update-window", "checking")
    try:
        app = application("Vantrel", 60)
        window = wait_for("the update window",
                          lambda: next((w for w in app if w is not None and w.name == "Vantrel Update"), None))

        def label(name):
            return find_label(window, name)

        def buttons():
            return [b.name for b in find_all(window, pyatspi.ROLE_PUSH_BUTTON) if showing(b)]

        def links():
            return [b.name for b in find_all(window, pyatspi.ROLE_LINK) if showing(b)]

        def stage(name, notes_file=False):
            """A later launch hands the stage to the running Vantrel, which stages its window."""
            args = [vantrel, "--preview-update-window", name]
            if notes_file:
                args += ["--preview-notes", notes]
            later = subprocess.run(args, env=env, timeout=60)
            assert later.returncode == 0, "the later launch ended with %d" % later.returncode

        check("checking: the kicker", lambda: label("CHECKING"))
        check("checking: the title", lambda: label("Looking for a newer Vantrel"))
        check("checking: the site", lambda: label("Reading vantrel.orvane.com for a newer version."))
        check("checking: only Cancel", lambda: buttons() == ["Cancel"])

        stage("found", notes_file=True)
        check("found: the kicker", lambda: label("UPDATE AVAILABLE"))
        check("found: Later and Install and Relaunch", lambda: buttons() == ["Later", "Install and Relaunch"])
        check("found: the release line", lambda: any(
            (l.name or "").startswith("You have v") and "This one came out" in l.name
            for l in find_all(window, pyatspi.ROLE_LABEL)))
        check("found: the notes' sections", lambda: label("WHAT'S NEW") and label("FIXED"))
        check("found: a bold item reads as its text",
              lambda: label("Updates of its own: finds, checks and installs new versions."))
        check("found: the page's picture and script are not shown",
              lambda: not any("alert" in (l.name or "") or "tracker" in (l.name or "")
                              for l in find_all(window, pyatspi.ROLE_LABEL)))
        check("found: the notes page is a link", lambda: "Release Notes" in links())

        act(find(window, "Install and Relaunch", pyatspi.ROLE_PUSH_BUTTON), "Press")
        check("Install and Relaunch in a preview moves to the download", lambda: label("DOWNLOADING"))
        check("downloading: only Cancel", lambda: buttons() == ["Cancel"])

        stage("downloading")
        check("downloading: the figures in megabytes", lambda: label("1.9 MB of 3.1 MB"))

        stage("installing")
        check("installing: no buttons", lambda: label("INSTALLING") and buttons() == [])
        check("installing: the line names the version",
              lambda: any((l.name or "").startswith("Vantrel closes and opens again as v")
                          for l in find_all(window, pyatspi.ROLE_LABEL)))

        stage("uptodate")
        check("up to date: only OK", lambda: label("UP TO DATE") and buttons() == ["OK"])
        check("up to date: the sentence",
              lambda: label("Nothing newer is out. Vantrel checks once a day, and its menu says when there is."))

        stage("failed")
        check("failed: Close and Try Again", lambda: label("UPDATE STOPPED") and buttons() == ["Close", "Try Again"])
        check("failed: the sentence under What happened", lambda: label("WHAT HAPPENED") and any(
            "stopped part way" in (l.name or "") for l in find_all(window, pyatspi.ROLE_LABEL)))

        act(find(window, "Close", pyatspi.ROLE_PUSH_BUTTON), "Press")
        check("Close hides the window", lambda: not showing(window))

        stage("extracting")
        check("an unknown stage name stages the offer and shows the window again",
              lambda: showing(window) and label("UPDATE AVAILABLE"))
    finally:
        scratch.stop(20)
    return check.outcome()


if __name__ == "__main__":
    sys.exit(main())
