#!/usr/bin/python3
"""Drives the report window of the real application through AT-SPI, as a screen reader would: the
window opened with a staged text, the consent switch, Ctrl+Return typed through the X server (without
a report token the report is saved on the Desktop), the report page and Email It Instead where nothing
opens web addresses or writes mail, and Close. Run under a virtual X display and a private D-Bus session:

    xvfb-run -a dbus-run-session -- tests/atspi/report_window.py build/bin/vantrel
"""
import os
import subprocess
import sys

import pyatspi

from atspi_support import Checks, PrivateHome, act, application, checked, extents, find, find_where, label, showing, \
    start_accessibility_bus, text, wait_for

STAGED = "The card never appeared after Shift+Print."


def main():
    program = sys.argv[1]
    scratch = PrivateHome("vantrel-report-atspi-", {"hasSeenWelcome": True})
    home = scratch.home
    scratch.env.pop("VANTREL_REPORT_TOKEN", None)
    # Nothing on this computer opens web addresses or writes mail: the desktop's opener and mail program
    # answer 3, as xdg-open and xdg-email do then.
    tools = os.path.join(scratch.scratch, "bin")
    os.makedirs(tools)
    for name in ("xdg-open", "xdg-email"):
        with open(os.path.join(tools, name), "w") as f:
            f.write("#!/bin/sh\nexit 3\n")
        os.chmod(os.path.join(tools, name), 0o755)
    scratch.env["PATH"] = tools + os.pathsep + scratch.env.get("PATH", "/usr/bin:/bin")
    start_accessibility_bus()
    scratch.start(program, "--report-text", STAGED, "--report")
    check = Checks(15)
    try:
        app = application("Vantrel", 60)
        editor = wait_for("the report editor", lambda: find(app, "What happened", pyatspi.ROLE_TEXT), 60)
        check("the staged text is in the editor", lambda: text(editor) == STAGED)

        consent = find(app, "Send this report to Vantrel over the internet", pyatspi.ROLE_CHECK_BOX)
        check("sending starts switched off", lambda: consent is not None and not checked(consent))
        send = find(app, "Send", pyatspi.ROLE_PUSH_BUTTON)
        check("Send waits for the switch", lambda: not send.getState().contains(pyatspi.STATE_ENABLED))
        act(consent, "Toggle", "Press")
        check("the switch turns on", lambda: checked(consent))
        check("the switch is saved in the settings",
              lambda: scratch.read_settings().get("reportSendingAllowed") is True)
        check("Send is enabled", lambda: find(app, "Send", pyatspi.ROLE_PUSH_BUTTON).getState().contains(
            pyatspi.STATE_ENABLED))
        # Ctrl+Return as the X server delivers it to the focused editor.
        check("the editor holds the keyboard", lambda: editor.getState().contains(pyatspi.STATE_FOCUSED))
        subprocess.run(["xdotool", "key", "--clearmodifiers", "End", "Return"], check=True)
        check("Return starts a new line", lambda: text(editor) == STAGED + "\n")
        check("Return sends nothing", lambda: find(app, "Show in Files", pyatspi.ROLE_PUSH_BUTTON) is None)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+Return"], check=True)

        # Without a report token nothing is sent: the report lands on the Desktop.
        check("the saved screen shows", lambda: find(app, "Show in Files", pyatspi.ROLE_PUSH_BUTTON))
        desk = os.path.join(home, "Desktop")
        check("the report file is on the Desktop",
              lambda: [n for n in os.listdir(desk) if n.startswith("Vantrel-report-") and n.endswith(".txt")])
        name = next(n for n in os.listdir(desk) if n.startswith("Vantrel-report-"))
        field = find(app, "File name", pyatspi.ROLE_TEXT)
        check("the readout names only the file", lambda: field is not None and text(field) == name)
        check("the reason is told", lambda: label(app, "Nothing was sent: this copy of Vantrel has no report token, so it "
                                                          "cannot send reports over the internet."))
        with open(os.path.join(desk, name)) as f:
            check("the file holds what was written", lambda: STAGED in f.read())

        # The report page where no web browser answers: a short title, what to do in plain words, and
        # the address on a line of its own, whole, that can be selected and copied.
        act(find(app, "Open the Report Page", pyatspi.ROLE_PUSH_BUTTON), "Press")
        title = wait_for("the notice", lambda: label(app, "No web browser answered"))
        check("the notice says what to do",
              lambda: label(app, "The address could not be opened. Open it in a web browser:"))
        address = wait_for("the address", lambda: find_where(
            app, lambda a: a.name.startswith("https://") and a.name.endswith("/report") and showing(a)))
        # Selected and copied with the keyboard, as a person would to paste it into a browser.
        check("the address takes the keyboard", lambda: address.queryComponent().grabFocus() and
              address.getState().contains(pyatspi.STATE_FOCUSED))
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+a", "ctrl+c"], check=True)
        check("the address is copied whole", lambda: subprocess.run(
            ["xclip", "-o", "-selection", "clipboard"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            timeout=10).stdout.decode() == address.name)
        check("the address is whole on one line, below the title's height",
              lambda: 0 < extents(address)[3] < extents(title)[3] * 1.5)
        act(find(title.parent, "OK", pyatspi.ROLE_PUSH_BUTTON), "Press")
        check("OK takes the notice away", lambda: not showing(title))

        close = find(app, "Close", pyatspi.ROLE_PUSH_BUTTON)
        act(close, "Press")
        check("Close takes the window away",
              lambda: find(app, "Show in Files", pyatspi.ROLE_PUSH_BUTTON) is None or
              not find(app, "Show in Files", pyatspi.ROLE_PUSH_BUTTON).getState().contains(pyatspi.STATE_SHOWING))

        # Email It Instead where nothing writes mail: once the mail program answered, the screen says
        # so instead of naming a new mail that holds the file.
        subprocess.run([program, "--report-text", STAGED, "--report"], env=scratch.env, check=True, timeout=60)
        email = wait_for("Email It Instead", lambda: next(
            (b for b in [find(app, "Email It Instead", pyatspi.ROLE_PUSH_BUTTON)] if b and showing(b)), None), 60)
        act(email, "Press")
        check("the screen says that no mail was started", lambda: label(
            app, "Nothing on this computer writes mail, so no new mail was started. Attach this file from your "
                 "Desktop to a mail to support@orvane.com:"), 60)
        check("no mail is said to hold the file", lambda: find_where(
            app, lambda a: "has it attached" in a.name and showing(a)) is None)
    finally:
        scratch.stop()
        scratch.remove()
    return check.outcome()


if __name__ == "__main__":
    sys.exit(main())
