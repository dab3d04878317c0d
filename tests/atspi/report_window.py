#!/usr/bin/python3
"""Drives the report window of the real application through AT-SPI, as a screen reader would: the
window opened with a staged text, the consent switch, Ctrl+Return typed through the X server (without
a report token the report is saved on the Desktop) and Close. Run under a virtual X display and a private D-Bus session:

    xvfb-run -a dbus-run-session -- tests/atspi/report_window.py build/bin/vantrel
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

import pyatspi

from deck_gallery import Checks, act, checked, find, label, start_accessibility_bus, text, wait_for

STAGED = "The card never appeared after Shift+Print."


def main():
    program = sys.argv[1]
    root = tempfile.mkdtemp(prefix="vantrel-report-atspi-")
    home = os.path.join(root, "home")
    run = os.path.join(root, "run")
    support = os.path.join(root, "support")
    for folder in (home, run, support, os.path.join(root, "inbox"), os.path.join(root, "prefs")):
        os.makedirs(folder, mode=0o700, exist_ok=True)
    with open(os.path.join(support, "settings.json"), "w") as f:
        json.dump({"hasSeenWelcome": True}, f)
    env = dict(os.environ)
    env.pop("VANTREL_REPORT_TOKEN", None)
    env.update(HOME=home, XDG_RUNTIME_DIR=run, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local", "share"), VANTREL_SUPPORT_DIR=support,
               VANTREL_INBOX_DIR=os.path.join(root, "inbox"), VANTREL_PREFS_DIR=os.path.join(root, "prefs"),
               QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
    start_accessibility_bus()
    app_process = subprocess.Popen([program, "--report-text", STAGED, "--report"], env=env)
    check = Checks(15)
    try:
        desktop = pyatspi.Registry.getDesktop(0)
        app = wait_for("Vantrel on the accessibility bus",
                       lambda: next((a for a in desktop if a is not None and a.name == "Vantrel"), None), 60)
        editor = wait_for("the report editor", lambda: find(app, "What happened", pyatspi.ROLE_TEXT), 60)
        check("the staged text is in the editor", lambda: text(editor) == STAGED)

        consent = find(app, "Send this report to Vantrel over the internet", pyatspi.ROLE_CHECK_BOX)
        check("sending starts switched off", lambda: consent is not None and not checked(consent))
        send = find(app, "Send", pyatspi.ROLE_PUSH_BUTTON)
        check("Send waits for the switch", lambda: not send.getState().contains(pyatspi.STATE_ENABLED))
        act(consent, "Toggle", "Press")
        check("the switch turns on", lambda: checked(consent))
        check("the switch is saved in the settings",
              lambda: json.load(open(os.path.join(support, "settings.json"))).get("reportSendingAllowed") is True)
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
        check("the reason is told", lambda: label(app, "Could not reach Orvane (This copy of Vantrel has no report token.)."))
        with open(os.path.join(desk, name)) as f:
            check("the file holds what was written", lambda: STAGED in f.read())

        close = find(app, "Close", pyatspi.ROLE_PUSH_BUTTON)
        act(close, "Press")
        check("Close takes the window away",
              lambda: find(app, "Show in Files", pyatspi.ROLE_PUSH_BUTTON) is None or
              not find(app, "Show in Files", pyatspi.ROLE_PUSH_BUTTON).getState().contains(pyatspi.STATE_SHOWING))
    finally:
        app_process.terminate()
        try:
            app_process.wait(10)
        except subprocess.TimeoutExpired:
            app_process.kill()
        shutil.rmtree(root, ignore_errors=True)
    return check.outcome()


if __name__ == "__main__":
    sys.exit(main())
