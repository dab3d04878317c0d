#!/usr/bin/python3
"""Vantrel's dialogs on a desktop as a person has one (run inside scripts/desktop-session: a window
manager, the desktop portal with its GTK backend, the accessibility bus):

- Choose… on the Destinations page, reached with Tab and pressed with Space, asks the desktop
  portal's FileChooser for a folder (the OpenFile call is watched on the session bus with
  dbus-monitor); the GTK chooser it shows belongs to the settings window, is driven with xdotool to a
  folder, and the kit's confirmation, a dialog of the settings window too, stores it when Return
  answers it. The keyboard then stays in the row it left: on the folder's Change… button, and Tab
  goes on to Show in Files (not back to the window's first control). The tour's Folders step does
  the same for Dropbox.
- The Shot Log page with "ask to unlock" on: for an account whose password cannot be typed (passwd -S
  says L or NP, as for root here) it opens without asking and says so; for any other account the
  unlock dialog comes up as a dialog of the settings window, centred on it below the page's title.

    scripts/desktop-session --private-home /usr/bin/python3 tests/atspi/desktop_dialogs.py build/bin/vantrel

With VANTREL_PICTURES naming a folder, a picture of the screen with the confirmation up goes there.
"""
import getpass
import os
import re
import subprocess
import sys

import pyatspi

from atspi_support import Checks, PrivateHome, act, application, find, find_all, find_where, focused_in, showing, \
    tab_to, wait_for


def xdotool(*arguments):
    return subprocess.run(["xdotool"] + list(arguments), check=True, capture_output=True, text=True).stdout


def window_named(pattern):
    """The X window whose name matches `pattern` (a regular expression), as a number."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", pattern], capture_output=True,
                           text=True).stdout.split()
    return int(found[0]) if found else None


def transient_for(window):
    out = subprocess.run(["xprop", "-id", str(window), "WM_TRANSIENT_FOR"], capture_output=True, text=True).stdout
    match = re.search(r"window id # (0x[0-9a-f]+)", out)
    return int(match.group(1), 16) if match else None


def geometry(window):
    """The window's client area on the screen: x, y, width, height."""
    out = xdotool("getwindowgeometry", "--shell", str(window))
    values = dict(line.split("=", 1) for line in out.split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def choose_in_chooser(chooser, folder):
    """Drives the desktop's chooser to `folder` in the home folder and chooses it."""
    xdotool("windowactivate", "--sync", str(chooser))
    xdotool("sleep", "0.5", "key", "alt+Home")
    xdotool("sleep", "1", "key", "ctrl+l", "sleep", "0.3", "type", "--delay", "20", folder)
    xdotool("sleep", "0.5", "key", "Return")


def password_state():
    out = subprocess.run(["passwd", "-S", getpass.getuser()], capture_output=True, text=True,
                         env=dict(os.environ, LC_ALL="C")).stdout.split()
    return out[1] if len(out) > 1 else "?"


def main():
    program = sys.argv[1]
    scratch = PrivateHome("vantrel-desktop-dialogs-", {"hasSeenWelcome": True})
    # The session's own home, which the portal's chooser knows too.
    home = os.environ["HOME"]
    scratch.env["HOME"] = home
    chosen = os.path.join(home, "Shots")
    os.makedirs(chosen, exist_ok=True)
    env, settings, events = scratch.env, scratch.read_settings, scratch.events
    monitor_log = os.path.join(scratch.scratch, "monitor.txt")
    monitor = subprocess.Popen(["dbus-monitor", "--session",
                                "type='method_call',interface='org.freedesktop.portal.FileChooser'"],
                               stdout=open(monitor_log, "w"), stderr=subprocess.DEVNULL)
    scratch.start(program)
    check = Checks()
    try:
        wait_for("Vantrel watching its inbox", lambda: "inbox-watching" in events(), 60)
        subprocess.run([program, "vantrel://settings/destinations"], env=env, check=True, timeout=30)
        app = application("Vantrel", matches=lambda a: (a.name or "").lower() == "vantrel")
        settings_window = wait_for("the settings window", lambda: window_named("^Vantrel Settings$"))

        # The folder of Folder, through the desktop's chooser, with the keyboard.
        choose = wait_for("a Choose… button", lambda: next(
            (b for b in find_all(app, pyatspi.ROLE_PUSH_BUTTON, "Choose\u2026") if showing(b)), None))
        xdotool("windowactivate", "--sync", str(settings_window))
        check("Tab reaches the Choose… button", lambda: tab_to(app, choose), 1)
        xdotool("key", "space")
        chooser = wait_for("the desktop's folder chooser",
                           lambda: window_named("^Choose the folder Vantrel copies (.* )?shots into\\.$"))
        # The Folder destination's shots are just "shots"; the others' carry their name.
        kind = re.search(r"copies (.*) ?shots", xdotool("getwindowname", str(chooser))).group(1).strip() or "Folder"
        calls = lambda: open(monitor_log).read()
        check("OpenFile was called on the portal", lambda: "member=OpenFile" in calls())
        check("it names the settings window as its parent",
              lambda: 'string "x11:%x"' % settings_window in calls())
        check("it asks for a folder", lambda: re.search(r'"directory"\s+variant\s+boolean true', calls()))
        check("the chooser belongs to the settings window", lambda: transient_for(chooser) == settings_window)
        # To the home folder, then into Shots.
        choose_in_chooser(chooser, "Shots")
        question = wait_for("the confirmation", lambda: find_where(
            app, lambda a: a.name == ("Copy shots into this folder?" if kind == "Folder" else
                                      "Copy %s shots into this folder?" % kind) and a.getRole() == pyatspi.ROLE_DIALOG))
        check("the confirmation names the folder", lambda: question.description.startswith("~/Shots"))
        check("the confirmation belongs to the settings window",
              lambda: transient_for(window_named("^Vantrel$")) == settings_window)
        if os.environ.get("VANTREL_PICTURES"):
            subprocess.run(["import", "-window", "root", os.path.join(os.environ["VANTREL_PICTURES"], "question.png")])
        check("the confirmation has the keyboard on Use This Folder",
              lambda: find(question, "Use This Folder", pyatspi.ROLE_PUSH_BUTTON).getState().contains(
                  pyatspi.STATE_FOCUSED))
        xdotool("key", "Return")
        key = {"Folder": "folder", "Dropbox": "dropbox", "iCloud Drive": "icloud"}[kind]
        check("the chosen folder is stored",
              lambda: settings()["destinations"][key].get("folderPath") == "~/Shots")
        # The keyboard stays in the row: on the folder's Change… button, and Tab goes on from there.
        check("the keyboard is on the folder's Change… button",
              lambda: (focused_in(app) or app).name == "Change\u2026")
        xdotool("key", "Tab")
        check("Tab goes on to Show in Files", lambda: (focused_in(app) or app).name == "Show in Files")

        # The tour's Folders step: Dropbox's folder through the same chooser and confirmation.
        subprocess.run([program, "--welcome", "folders"], env=env, check=True, timeout=30)
        tour = wait_for("the tour's Folders step", lambda: next(
            (w for w in app if w is not None and find(w, "Choose Folder\u2026", pyatspi.ROLE_PUSH_BUTTON)), None))
        dropbox = wait_for("Dropbox's Choose Folder… button", lambda: next(
            (b for b in find_all(tour, pyatspi.ROLE_PUSH_BUTTON, "Choose Folder\u2026") if showing(b)), None))
        check("Tab reaches Dropbox's Choose Folder… button", lambda: tab_to(tour, dropbox), 1)
        xdotool("key", "space")
        chooser = wait_for("the chooser for Dropbox",
                           lambda: window_named("^Choose the folder Vantrel copies Dropbox shots into\\.$"))
        choose_in_chooser(chooser, "Shots")
        wait_for("the tour's confirmation", lambda: find_where(
            app, lambda a: a.name == "Copy Dropbox shots into this folder?" and a.getRole() == pyatspi.ROLE_DIALOG))
        xdotool("key", "Return")
        check("Dropbox's folder is stored",
              lambda: settings()["destinations"].get("dropbox", {}).get("folderPath") == "~/Shots")
        check("the keyboard is on Dropbox's Change… button in the tour",
              lambda: (focused_in(tour) or tour).name == "Change\u2026")
        xdotool("key", "Tab")
        check("Tab goes on to Show in Files in the tour", lambda: (focused_in(tour) or tour).name == "Show in Files")
        xdotool("key", "Escape")

        # The Shot Log page behind its lock.
        subprocess.run([program, "vantrel://settings/log"], env=env, check=True, timeout=30)
        state = password_state()
        if state in ("L", "LK", "NP"):
            said = ("This computer has no password, so the log opens without asking." if state == "NP" else
                    "Your account's password is locked, so the log opens without asking.")
            check("an account whose password cannot be typed sees its Shot Log, and why", lambda: find(app, said))
            check("and no unlock dialog", lambda: window_named("^Unlock the Shot Log$") is None)
        else:
            dialog = wait_for("the unlock dialog", lambda: window_named("^Unlock the Shot Log$"))
            check("the unlock dialog belongs to the settings window",
                  lambda: transient_for(dialog) == settings_window)
            title = find_where(app, lambda a: a.description == "Page title")
            def placed():
                x, y, w, h = geometry(dialog)
                sx, sy, sw, sh = geometry(settings_window)
                tx, ty = title.queryComponent().getPosition(pyatspi.DESKTOP_COORDS)
                th = title.queryComponent().getSize()[1]
                return abs((x + w / 2) - (sx + sw / 2)) <= 2 and y >= ty + th
            check("the unlock dialog is centred on the window below the page's title", placed)
            act(find(app, "Cancel", pyatspi.ROLE_PUSH_BUTTON), "Press")
    finally:
        scratch.stop(30)
        monitor.terminate()
    return check.outcome()


if __name__ == "__main__":
    sys.exit(main())
