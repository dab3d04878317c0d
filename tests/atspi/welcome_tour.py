#!/usr/bin/python3
"""Drives the real application's welcome tour through AT-SPI, as a person with a screen reader
would: the tour opened by `--welcome 1`, a test shot taken with the crosshair (scrot's selection,
dragged with XTest) that reaches the inbox, the card and the Shot Log, the steps walked by their
buttons, and Finish, which closes the tour and records it. Run under a virtual X display and a
private D-Bus session:

    xvfb-run -a dbus-run-session -- tests/atspi/welcome_tour.py build/bin/vantrel
"""
import ctypes
import os
import subprocess
import sys
import time

import pyatspi

import atspi_support
from atspi_support import Checks, PrivateHome, application, find, start_accessibility_bus, write_png

# The capture program and the tour's windows take longer to come up than a single window.
DEADLINE = 60.0


def wait_for(what, condition, deadline=DEADLINE):
    return atspi_support.wait_for(what, condition, deadline)


def find_showing(root, name, role):
    """The element with this name and role that is on screen now (hidden footer buttons stay in the tree)."""
    return pyatspi.findDescendant(
        root, lambda a: a is not None and a.name == name and a.getRole() == role
        and a.getState().contains(pyatspi.STATE_SHOWING))


def press(root, name, showing=True, role=pyatspi.ROLE_PUSH_BUTTON):
    """Presses a button through its action; only one on screen unless `showing` is false (a button
    scrolled out of view is still there; a hidden footer button is not)."""
    look = find_showing if showing else find
    button = wait_for("the button " + name, lambda: look(root, name, role))
    action = button.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    action.doAction(names.index("Press"))


def click(accessible):
    """A real pointer click in the middle of an element."""
    x, y, w, h = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1"], check=True)


def on_screen(accessible):
    """Whether the element lies inside the visible part of its window's scrolling content."""
    _, y, _, h = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return accessible.getState().contains(pyatspi.STATE_SHOWING) and y > 80 and y + h < VISIBLE_BOTTOM[0]


VISIBLE_BOTTOM = [0]


def type_into(accessible, words):
    """Gives a field the focus (which scrolls it into view), empties it and types, as a person would
    (so the field sees real edits)."""
    action = accessible.queryAction()
    offered = [action.getName(i) for i in range(action.nActions)]
    if "SetFocus" in offered:
        action.doAction(offered.index("SetFocus"))
    # Scrolled into view with the mouse wheel over the content, as a person would.
    for _ in range(60):
        if on_screen(accessible):
            break
        _, y, _, _ = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        subprocess.run(["xdotool", "mousemove", "640", "400", "click", "5" if y > 400 else "4"], check=True)
        time.sleep(0.1)
    wait_for(accessible.name + " on screen", lambda: on_screen(accessible))
    click(accessible)
    subprocess.run(["xdotool", "key", "ctrl+a", "BackSpace"], check=True)
    subprocess.run(["xdotool", "type", "--delay", "5", words], check=True)


class Display:
    """Asks the X server whether another client holds the pointer (scrot's crosshair is up)."""

    def __init__(self):
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XGrabPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_uint,
                                        ctypes.c_int, ctypes.c_int, ctypes.c_ulong, ctypes.c_ulong,
                                        ctypes.c_ulong]
        self.x.XUngrabPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XGrabServer.argtypes = [ctypes.c_void_p]
        self.x.XUngrabServer.argtypes = [ctypes.c_void_p]
        self.display = self.x.XOpenDisplay(None)
        assert self.display, "no X display"
        self.root = self.x.XDefaultRootWindow(self.display)

    def pointer_taken(self):
        """Whether another client holds the pointer. The look holds the server meanwhile, so the
        crosshair's own grab never lands in the moment the look holds the pointer (it would fail)."""
        self.x.XGrabServer(self.display)
        status = self.x.XGrabPointer(self.display, self.root, 0, 0, 1, 1, 0, 0, 0)
        if status == 0:
            self.x.XUngrabPointer(self.display, 0)
        self.x.XUngrabServer(self.display)
        self.x.XSync(self.display, 0)
        return status == 1  # AlreadyGrabbed


def main():
    program = sys.argv[1]
    start_accessibility_bus()
    check = Checks(20)

    display = Display()
    # The tour's content ends above its footer; the window is centred on the 1280 x 800 screen.
    VISIBLE_BOTTOM[0] = (800 - 638) // 2 + 638 - 60
    tour = PrivateHome("vantrel-tour-")
    # Clipboard only, so the test shot needs nothing but the X clipboard; the tour was never closed.
    peer = os.environ.get("VANTREL_S3PEER", "")
    with open(os.path.join(peer, "port")) as f:
        endpoint = "http://127.0.0.1:%s" % f.read().strip()
    tour.write_settings({"destinations": {"clipboard": {"onByDefault": True, "album": ""},
                                    "photos": {"onByDefault": False, "album": "Mac Screenshots"}},
                   "link": {"endpoint": endpoint, "bucket": "shots", "region": "us-east-1",
                            "accessKeyID": "AKIDVANTREL", "publicBaseURL": endpoint + "/shots", "prefix": ""}})
    chosen = os.path.join(tour.scratch, "home", "Shots")
    os.makedirs(chosen)
    tour.start(program, "--welcome", "1")
    try:
        app = application("Vantrel", DEADLINE)
        window = wait_for("the tour window", lambda: find(app, "Welcome to Vantrel"))
        check("the tour records that it was shown at step 1",
              lambda: [r["step"] for r in tour.records("welcome-shown")] == ["1"])
        # Nothing holds the screenshot keys on this bare display: step 1 gives Vantrel's own shortcuts as
        # the way to take shots once it has looked.
        check("step 1 shows its title", lambda: find(window, "Take Shots with Vantrel's Own Shortcuts"))
        check("the chip of step 1 is selected",
              lambda: find(window, "Step 1, Welcome", pyatspi.ROLE_PUSH_BUTTON).getState().contains(
                  pyatspi.STATE_SELECTED))
        check("step 1 has no Back", lambda: find_showing(window, "Back", pyatspi.ROLE_PUSH_BUTTON) is None)

        # The test shot: the capture program's crosshair, dragged over part of the screen.
        press(window, "Take a Shot")
        check("the test shot is recorded", lambda: len(tour.records("welcome-take-shot")) == 1)
        wait_for("the crosshair to take the pointer", display.pointer_taken, 60)
        subprocess.run(["xdotool", "mousemove", "100", "100", "mousedown", "1", "mousemove", "300", "250",
                        "mousemove", "320", "260", "mouseup", "1"], check=True)
        check("the shot lands in the inbox and the card shows it", lambda: tour.records("card-shown"), 60)
        check("the caption says where the card is",
              lambda: find(window, "The card is in the bottom right corner of the screen the mouse is on; "
                                   "this window keeps out of its way."))
        check("the shot reaches the Shot Log", lambda: len(tour.shot_log()) == 1, 60)
        check("the Shot Log line names the clipboard",
              lambda: any(d.get("kind") == "clipboard" and d.get("ok") for d in tour.shot_log()[0]["deliveries"]))

        # Walking the steps by their buttons.
        press(window, "Continue")
        check("Continue records step 2", lambda: [r["step"] for r in tour.records("welcome-step")] == ["2"])
        check("the step is stored", lambda: tour.read_settings().get("welcomeStep") == 1)
        check("step 2 has the Clipboard switch",
              lambda: find_showing(window, "On the card by default", pyatspi.ROLE_CHECK_BOX))
        press(window, "Back")
        check("Back records step 1", lambda: [r["step"] for r in tour.records("welcome-step")] == ["2", "1"])

        # Step three: a folder through the settings window's chooser and its confirmation.
        find(window, "Step 3, Folders", pyatspi.ROLE_PUSH_BUTTON).queryAction().doAction(0)
        check("the chip of step 3 moves there", lambda: tour.records("welcome-step")[-1]["step"] == "3")
        press(window, "Choose Folder\u2026")
        chooser = wait_for("the folder chooser",
                           lambda: find(app, "Choose the folder Vantrel copies shots into."))
        name = wait_for("the chooser's name field", lambda: pyatspi.findDescendant(
            chooser, lambda a: a is not None and a.getRole() == pyatspi.ROLE_TEXT and
            a.getState().contains(pyatspi.STATE_EDITABLE) and a.getState().contains(pyatspi.STATE_SHOWING)))
        name.queryEditableText().setTextContents(chosen)
        press(chooser, "Choose")
        press(app, "Use This Folder")
        check("the confirmed folder is stored",
              lambda: tour.read_settings()["destinations"]["folder"].get("folderPath") == "~/Shots")
        check("the Folder card shows the folder",
              lambda: find(window, "Shots sent to Folder are copied here"))
        switch = wait_for("the Folder card's switch", lambda: find_showing(
            window, "On the card by default", pyatspi.ROLE_CHECK_BOX))
        switch.queryAction().doAction(0)
        check("Folder is on the card by default",
              lambda: tour.read_settings()["destinations"]["folder"].get("onByDefault") is True)
        # The next shot, written into the inbox the way a screenshot tool writes it.
        subprocess.run(["xdotool", "mousemove", "5", "5"], check=True)
        picture = os.path.join(tour.inbox, "Screenshot next.png")
        write_png(picture + ".part")
        os.rename(picture + ".part", picture)
        check("the next shot lands in the chosen folder",
              lambda: os.path.exists(os.path.join(chosen, "Screenshot next.png")), 60)

        # Step four: the Link test against the verifying S3 peer, with the right secret and a wrong one.
        press(window, "Continue")
        check("Continue moves to step 4", lambda: tour.records("welcome-step")[-1]["step"] == "4")
        check("without a secret the footer offers Skip for Now",
              lambda: find_showing(window, "Skip for Now", pyatspi.ROLE_PUSH_BUTTON)
              and not find_showing(window, "Continue", pyatspi.ROLE_PUSH_BUTTON))
        secret = wait_for("the secret field", lambda: find(window, "Secret access key", pyatspi.ROLE_PASSWORD_TEXT)
                          or find(window, "Secret access key", pyatspi.ROLE_TEXT))
        type_into(secret, "wJalr/K7MDENG+bPxRfiCY~EXAMPLE")
        check("with the secret typed the footer offers Continue",
              lambda: find_showing(window, "Continue", pyatspi.ROLE_PUSH_BUTTON))
        press(window, "Test Upload", showing=False)
        check("the test uploads and names the link",
              lambda: pyatspi.findDescendant(window, lambda a: a is not None and a.name.startswith(
                  "Uploaded. The link is on your clipboard: " + endpoint + "/shots/")), 60)
        type_into(secret, "not-the-secret")
        press(window, "Test Upload", showing=False)
        check("the wrong secret's test fails", lambda: len(tour.records("link-test")) == 2
              and tour.records("link-test")[-1]["ok"] == "false", 60)
        check("the failure's sentence is shown",
              lambda: find(window, tour.records("link-test")[-1]["error"]))

        chip = find(window, "Step 5, Done", pyatspi.ROLE_PUSH_BUTTON)
        chip.queryAction().doAction(0)
        check("the chip of step 5 jumps there", lambda: tour.records("welcome-step")[-1]["step"] == "5")
        check("the chip of step 5 is selected now",
              lambda: find(window, "Step 5, Done", pyatspi.ROLE_PUSH_BUTTON).getState().contains(
                  pyatspi.STATE_SELECTED))
        check("step 5 has no Skip the Tour",
              lambda: find_showing(window, "Skip the Tour", pyatspi.ROLE_LINK) is None)
        press(window, "Finish")
        check("Finish records the route and the step",
              lambda: [(r["route"], r["step"]) for r in tour.records("welcome-finished")] == [("finish", "5")])
        check("the tour is not shown at the next launch", lambda: tour.read_settings().get("hasSeenWelcome"))
        check("the window is gone",
              lambda: not find(app, "Welcome to Vantrel").getState().contains(pyatspi.STATE_SHOWING))

        # Opened again by a later launch at step 2, then left with Skip the Tour.
        subprocess.run([program, "--welcome", "2"], env=tour.env, check=True, timeout=60)
        check("a later launch shows the tour again at step 2",
              lambda: [r["step"] for r in tour.records("welcome-shown")] == ["1", "2"])
        check("the window is back", lambda: find(app, "Welcome to Vantrel").getState().contains(
            pyatspi.STATE_SHOWING))
        press(window, "Skip the Tour", role=pyatspi.ROLE_LINK)
        check("Skip the Tour records its route and step",
              lambda: [(r["route"], r["step"]) for r in tour.records("welcome-finished")]
              == [("finish", "5"), ("skip", "2")])
    finally:
        tour.stop(30)
    return check.outcome()


if __name__ == "__main__":
    sys.exit(main())
