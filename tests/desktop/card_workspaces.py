"""The shot card in the desktop session's window manager (openbox): a card that comes up for a shot
asks to be on every workspace (_NET_WM_DESKTOP 0xFFFFFFFF, and _NET_WM_STATE_STICKY where the window
manager knows it; read with xprop), and stays on screen when the person moves to another workspace. The argument is the
vantrel program."""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "atspi"))
from atspi_support import PrivateHome, stop, wait_for  # noqa: E402


def out(*command):
    return subprocess.run(command, capture_output=True, text=True).stdout


def card_window():
    """The card's window while it is viewable."""
    for window in out("xdotool", "search", "--onlyvisible", "--name", "^Shot card$").split():
        if "IsViewable" in out("xwininfo", "-id", window):
            return window
    return None


def main():
    program = sys.argv[1]
    home = PrivateHome("vantrel-card-")
    # Two workspaces, as a desktop has them.
    subprocess.run(["xdotool", "set_num_desktops", "2"], check=False)
    app = subprocess.Popen([program], env=home.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        picture = os.path.join(home.scratch, "Shot.png")
        subprocess.run(["convert", "-size", "320x200", "xc:teal", picture], check=True)
        # A shot lands in the inbox as the capture tool would write it, once Vantrel watches it.
        wait_for("Vantrel watching its inbox", lambda: "inbox-watching" in home.events(), 60)
        shutil.copy(picture, os.path.join(home.inbox, "Screenshot 1.png.part"))
        os.rename(os.path.join(home.inbox, "Screenshot 1.png.part"), os.path.join(home.inbox, "Screenshot 1.png"))
        window = wait_for("the card", card_window)
        props = out("xprop", "-id", window, "_NET_WM_DESKTOP", "_NET_WM_STATE")
        assert "_NET_WM_DESKTOP(CARDINAL) = 4294967295" in props, props
        # A window manager that knows the sticky state keeps it (openbox has only the desktop number).
        if "_NET_WM_STATE_STICKY" in out("xprop", "-root", "_NET_SUPPORTED"):
            assert "_NET_WM_STATE_STICKY" in props, props
        print("ok - the card is on every workspace:", " ".join(props.split()))
        subprocess.run(["xdotool", "set_desktop", "1"], check=True)
        wait_for("the other workspace", lambda: out("xdotool", "get_desktop").strip() == "1")
        assert card_window() == window, "the card left the screen on the other workspace"
        print("ok - the card stays on screen on the other workspace")
    finally:
        stop(app, 15)
        home.remove()


if __name__ == "__main__":
    main()
