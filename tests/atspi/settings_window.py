#!/usr/bin/python3
"""Drives Vantrel's settings window through AT-SPI and XTest, as a screen reader and a user would:
the window opened by a later launch with a vantrel: link, a rail row pressed by its accessible name,
a switch and a select changed (settings.json follows), and a capture shortcut recorded with keys
posted through XTest, saved, and then grabbed (pressing it takes a shot). Run under a virtual X
display and a private D-Bus session:

    xvfb-run -a dbus-run-session -- tests/atspi/settings_window.py build/bin/vantrel
"""
import json
import os
import subprocess
import sys
import tempfile
import time

import pyatspi

DEADLINE = 30.0


def wait_for(what, condition, deadline=DEADLINE):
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
    return pyatspi.findDescendant(root, lambda a: a is not None and a.name == name and a.getRole() == role)


def find_where(root, predicate):
    return pyatspi.findDescendant(root, lambda a: a is not None and predicate(a))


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


def showing(accessible):
    return accessible is not None and accessible.getState().contains(pyatspi.STATE_SHOWING)


def main():
    program = sys.argv[1]
    scratch = tempfile.mkdtemp(prefix="vantrel-settings-atspi-")
    home = os.path.join(scratch, "home")
    support = os.path.join(scratch, "support")
    inbox = os.path.join(scratch, "inbox")
    for folder in (home, support, inbox, os.path.join(scratch, "prefs"), os.path.join(scratch, "run")):
        os.makedirs(folder, exist_ok=True)
    os.chmod(os.path.join(scratch, "run"), 0o700)
    with open(os.path.join(support, "settings.json"), "w") as f:
        json.dump({"hasSeenWelcome": True}, f)
    env = dict(os.environ)
    env.update(QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1",
               HOME=home, XDG_RUNTIME_DIR=os.path.join(scratch, "run"),
               XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_DATA_HOME=os.path.join(home, ".local/share"),
               VANTREL_SUPPORT_DIR=support, VANTREL_INBOX_DIR=inbox, VANTREL_PREFS_DIR=os.path.join(scratch, "prefs"))
    subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                    "org.a11y.Bus.GetAddress"], check=True, stdout=subprocess.DEVNULL)

    def settings():
        with open(os.path.join(support, "settings.json")) as f:
            return json.load(f)

    def events():
        try:
            with open(os.path.join(support, "diagnostics.jsonl")) as f:
                return [json.loads(line)["event"] for line in f if line.strip()]
        except OSError:
            return []

    app_process = subprocess.Popen([program], env=env)
    failures = []
    checks = [0]

    def check(label, condition, deadline=10):
        checks[0] += 1
        try:
            wait_for(label, condition, deadline)
            print("ok   " + label)
        except AssertionError as error:
            print("FAIL " + label)
            failures.append(str(error))

    try:
        wait_for("Vantrel watching its inbox", lambda: "inbox-watching" in events(), 60)
        subprocess.run([program, "vantrel://settings/general"], env=env, check=True, timeout=30)
        desktop = pyatspi.Registry.getDesktop(0)
        app = wait_for("Vantrel on the accessibility bus",
                       lambda: next((a for a in desktop if a is not None and (a.name or "").lower() == "vantrel"), None))
        def settings_window():
            for child in app:
                if child is not None and child.name == "Vantrel Settings":
                    return child
            print("windows: %s" % [(c.name, c.getRoleName()) for c in app if c is not None])
            return None
        window = wait_for("the settings window", settings_window)
        def title():
            return find_where(window, lambda a: a.description == "Page title").name
        check("the link opened General", lambda: title() == "General")

        # A switch: Sound when a shot is sent.
        sound = wait_for("the switch Sound when a shot is sent",
                         lambda: find(window, "Sound when a shot is sent", pyatspi.ROLE_CHECK_BOX))
        check("the sound switch starts off", lambda: not checked(sound))
        act(sound, "Toggle", "Press")
        check("the sound switch turns on", lambda: checked(sound))
        check("settings.json has playSound on", lambda: settings().get("playSound") is True)

        # A select: Wait before sending.
        wait = find(window, "Wait before sending", pyatspi.ROLE_COMBO_BOX)
        check("the select shows 6 seconds", lambda: text(wait) == "6 seconds")
        act(wait, "ShowMenu", "Press")
        fifteen = wait_for("the row 15 seconds", lambda: find(app, "15 seconds", pyatspi.ROLE_LIST_ITEM))
        act(fifteen, "Press")
        check("the select shows 15 seconds", lambda: text(wait) == "15 seconds")
        check("settings.json has cardSeconds 15", lambda: settings().get("cardSeconds") == 15)

        # A change made in the file shows in the open window.
        data = settings()
        data["playSound"] = False
        with open(os.path.join(support, "settings.json"), "w") as f:
            json.dump(data, f)
        check("an edit of settings.json shows at once", lambda: not checked(sound))

        # The rail: Capture.
        capture = find(window, "Capture", pyatspi.ROLE_PAGE_TAB)
        act(capture, "Press")
        check("the rail switched to Capture", lambda: title() == "Capture")
        check("the Capture row is selected", lambda: capture.getState().contains(pyatspi.STATE_SELECTED))

        # The recorder of Capture Screen: pressed, then keys through XTest.
        field = wait_for("the Capture Screen shortcut",
                         lambda: find_where(window, lambda a: a.name == "Shortcut" and a.description == "Capture Screen"
                                            and a.getRole() == pyatspi.ROLE_PUSH_BUTTON))
        check("the field is not set", lambda: text(field) == "Not set")
        act(field, "Press")
        check("the field listens", lambda: text(field) == "Listening for new keys")
        subprocess.run(["xdotool", "key", "ctrl+alt+8"], check=True)
        check("the field shows the new keys", lambda: text(field) == "Ctrl+Alt+8")
        check("settings.json holds the combination",
              lambda: settings().get("captureScreenKeys") == {"keyCode": 28, "modifiers": 0xC0000})
        # Grabbed: the keys now take a shot of the screen, which reaches the card.
        before = events().count("card-shown")
        subprocess.run(["xdotool", "key", "ctrl+alt+8"], check=True)
        check("the recorded keys take a shot", lambda: events().count("card-shown") > before, 40)
    finally:
        app_process.terminate()
        try:
            app_process.wait(30)
        except subprocess.TimeoutExpired:
            app_process.kill()
    if failures:
        print("\n".join(failures))
    print("%d passed, %d failed" % (checks[0] - len(failures), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
