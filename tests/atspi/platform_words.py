#!/usr/bin/python3
"""Reads every page of the real application's settings window and every step of its welcome tour
as a screen reader does (accessible names, descriptions and texts through AT-SPI) and checks that
none names another desktop's pieces: no iPhone, Mac, Finder, ~/Library folder, System Settings,
menu bar, Dock or key symbol, and no "press Space for a window", which our capture tool does not
do.

The words on the screenshot keys say what this display does with them, as the window manager
(openbox) binds them: with its stock bindings (PrintScreen and Alt+PrintScreen run scrot, which saves
in the home folder) and with nothing bound, the Capture page and the tour name no key as caught,
offer no recordings and point to Vantrel's own keys; with PrintScreen bound to a program routing
takes over (Flameshot), they name that key and say that nothing answers the others. Given PrintScreen
with the stock bindings, the Capture page's shortcut field gets it (not scrot) and names the window
manager as its holder. What the card
starts with is what it would tick: Dropbox on by default without a folder is drawn dashed in the
tour's drawing and left out of its last step.

Run in the desktop session:

    scripts/desktop-session --private-home -- tests/atspi/platform_words.py build/bin/vantrel
"""
import os
import re
import shutil
import subprocess
import sys

import pyatspi

from atspi_support import (Checks, PrivateHome, act, application, find, find_where, showing,
                           start_accessibility_bus, text, wait_for)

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
STEPS = {1: "Each chip is a place. Purple is on; the bar is the time left. Moving the mouse over the card holds it, "
            "and Send Now sends at once.", 2: "Screenshots", 3: "Nothing under ~/Dropbox. Any folder works meanwhile.",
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


# What the window manager binds to the screenshot keys, as rc.xml files of openbox's own form.
RC_NOTHING = '<openbox_config xmlns="http://openbox.org/3.4/rc"><keyboard/></openbox_config>\n'
RC_FLAMESHOT = ('<openbox_config xmlns="http://openbox.org/3.4/rc"><keyboard><keybind key="Print">'
                '<action name="Execute"><command>flameshot gui</command></action></keybind></keyboard>'
                '</openbox_config>\n')
NONE_CAUGHT = "On this desktop none of the screenshot keys brings up the card: "
KEYS = ["Shift+PrintScreen", "PrintScreen", "Alt+PrintScreen", "Ctrl+Alt+Shift+R"]


def shown_texts(root):
    """The texts under `root` that are on screen: names and text contents."""
    found = []

    def collect(accessible):
        if not showing(accessible):
            return False
        for what in (accessible.name, accessible.description):
            if what:
                found.append(what)
        try:
            t = accessible.queryText()
            found.append(t.getText(0, t.characterCount))
        except NotImplementedError:
            pass
        return False

    pyatspi.findAllDescendants(root, lambda a: a is not None and collect(a))
    return found


def bind_keys(rc, homes):
    """Gives openbox `rc` as its configuration (None: its stock one) in the session's configuration
    folder and Vantrel's, as one person's session has one, and has it read it again."""
    for home in homes:
        folder = os.path.join(home, "openbox")
        if rc is None:
            shutil.rmtree(folder, ignore_errors=True)
            continue
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "rc.xml"), "w") as f:
            f.write(rc)
    subprocess.run(["openbox", "--reconfigure"], check=True, timeout=30)


def keys_words(check, app, program, scratch, window_named, what, expect):
    """Shows the Capture page and tour step 1 until their words on the keys pass `expect` (each
    showing has Vantrel look at the keys again; openbox takes its new bindings a moment later)."""
    def page_note():
        for page in ("general", "capture"):
            subprocess.run([program, "vantrel://settings/" + page], env=scratch.env, check=True, timeout=30)
        window = window_named("Vantrel Settings")
        wait_for("the Capture page", lambda: find_where(
            window, lambda a: a.description == "Page title").name == "Capture")
        texts = shown_texts(window)
        return next((t for t in texts if "Vantrel catches" in t), ""), texts

    def tour_words():
        for step in ("2", "1"):
            subprocess.run([program, "--welcome", step], env=scratch.env, check=True, timeout=60)
        window = wait_for("the tour", lambda: window_named("Welcome to Vantrel"))
        wait_for("step 1", lambda: find_where(window, lambda a: a.name == "Take a Shot" and showing(a)))
        texts = shown_texts(window)
        note = next((t for t in texts if "this card:" in t), "")
        caption = next((t for t in texts if "crosshair" in t), "")
        return note, caption, texts

    note = {}

    def page_right():
        note["page"], note["page texts"] = page_note()
        return expect["page"](note["page"], note["page texts"])
    check("%s: the Capture page says what the keys do" % what, page_right, 60)
    print("     the Capture page:", note.get("page"))

    def tour_right():
        note["tour"], note["caption"], texts = tour_words()
        return expect["tour"](note["tour"], note["caption"], texts)
    check("%s: tour step 1 says what the keys do" % what, tour_right, 60)
    print("     tour step 1:", note.get("tour"), "/", note.get("caption"))


def main():
    program = sys.argv[1]
    # Dropbox is on by default but has no folder: the card keeps it off.
    scratch = PrivateHome("vantrel-words-atspi-",
                          {"hasSeenWelcome": True, "logLock": {"askToUnlock": False, "graceSeconds": 300},
                           "destinations": {"dropbox": {"onByDefault": True, "album": ""}}})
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
            if step == 1:
                check("the drawing of the card ticks what the card would, Dropbox dashed", lambda: find_where(
                    window, lambda a: a.description == "Ticked: Clipboard, Photos. Not set up: Folder, Dropbox, "
                                                       "iCloud Drive, Link." and showing(a)))
            if step == 5:
                def chips():
                    return sorted(a.name for a in pyatspi.findAllDescendants(
                        window, lambda a: a is not None and a.getRole() in (pyatspi.ROLE_STATIC, pyatspi.ROLE_LABEL) and showing(a)
                        and a.name in ("Clipboard", "Photos", "Folder", "Dropbox", "iCloud Drive", "Link")))
                check("the card starts with Clipboard and Photos, not Dropbox without its folder",
                      lambda: chips() == ["Clipboard", "Photos"])
                print("     the chips of step 5:", chips())

        # The words on the screenshot keys, as openbox binds them.
        homes = [os.environ.get("XDG_CONFIG_HOME") or os.path.join(os.environ["HOME"], ".config"),
                 scratch.env["XDG_CONFIG_HOME"]]
        stock = open("/etc/xdg/openbox/rc.xml").read() if os.path.exists("/etc/xdg/openbox/rc.xml") else ""
        scrot = re.search(r'<keybind key="Print">\s*<action name="Execute">\s*<command>scrot</command>', stock)

        def none_caught(names_scrot):
            def page(note, texts):
                return (note.startswith(NONE_CAUGHT) and "Extra Shortcuts below" in note and
                        (not names_scrot or "PrintScreen and Alt+PrintScreen go to scrot" in note) and
                        "Catch screen recordings too" not in texts and
                        "On. On this desktop no screenshot key named above is known to bring up the card; the Extra "
                        "Shortcuts below do." in texts and not [t for t in texts if "usual folder" in t])

            def tour(note, caption, texts):
                return (note.startswith(NONE_CAUGHT) and "stay as they are" not in note and "Capture" in texts and
                        (not names_scrot or "go to scrot" in note) and caption and "the way" not in caption and
                        not [t for t in texts if "A recording from" in t] and
                        "Take Shots with Vantrel's Own Shortcuts" in texts and
                        not [t for t in texts if "Catches Every" in t or "the way you always have" in t])
            return {"page": page, "tour": tour}

        bind_keys(None, homes)
        keys_words(check, app, program, scratch, window_named, "openbox's stock bindings", none_caught(bool(scrot)))
        if scrot:
            # The shortcut field holds the keyboard while it listens: PrintScreen comes to it instead of
            # running scrot, and it says whose key that is.
            subprocess.run([program, "vantrel://settings/capture"], env=scratch.env, check=True, timeout=30)
            window = window_named("Vantrel Settings")
            field = wait_for("the Capture Screen shortcut", lambda: find_where(
                window, lambda a: a.name == "Shortcut" and a.description == "Capture Screen" and showing(a)
                and a.getRole() == pyatspi.ROLE_PUSH_BUTTON))
            act(field, "Press")
            check("the field listens", lambda: text(field) == "Listening for new keys")
            subprocess.run(["xdotool", "key", "Print"], check=True)
            check("PrintScreen reaches the field, which names the window manager", lambda: find_where(
                window, lambda a: a.description == "Refusal" and showing(a) and a.name ==
                "PrintScreen belongs to the window manager, which runs scrot with it. Choose other keys."))
            subprocess.run(["xdotool", "key", "Escape"], check=True)
            check("Escape ends listening", lambda: text(field) != "Listening for new keys")
        bind_keys(RC_NOTHING, homes)
        nothing = "nothing answers Shift+PrintScreen, PrintScreen, Alt+PrintScreen or Ctrl+Alt+Shift+R."
        expect = none_caught(False)
        keys_words(check, app, program, scratch, window_named, "nothing bound",
                   {"page": lambda note, texts: expect["page"](note, texts) and note.endswith(
                       nothing + " The Extra Shortcuts below take shots through the desktop, and Vantrel catches "
                       "those."),
                    "tour": lambda note, caption, texts: expect["tour"](note, caption, texts) and nothing in note})
        if shutil.which("flameshot"):
            bind_keys(RC_FLAMESHOT, homes)
            others = "On this desktop nothing answers Shift+PrintScreen, Alt+PrintScreen or Ctrl+Alt+Shift+R."
            keys_words(check, app, program, scratch, window_named, "PrintScreen to Flameshot", {
                "page": lambda note, texts: note == ("Take screenshots as you always have: PrintScreen for a part of "
                                                     "it. Vantrel catches every one. " + others) and
                "On. Each shot of the keys named above goes to the card instead of the computer's usual folder." in texts,
                "tour": lambda note, caption, texts: note.startswith(
                    "Your shortcuts (PrintScreen) stay as they are;") and others in note and
                "the way PrintScreen does" in caption and "Vantrel Catches the Screenshots of the Keys Below" in texts})
        bind_keys(None, homes)
    finally:
        scratch.stop(30)
    return check.outcome()


if __name__ == "__main__":
    sys.exit(main())
