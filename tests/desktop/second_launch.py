"""A later launch of Vantrel: with the settings window open but covered by another program's window that
has the keyboard, `vantrel` started again brings the settings window to the front and gives it the
keyboard, as it does for the welcome tour. In the desktop session's window manager (openbox) the other
window is an X one and the active window is the window manager's _NET_ACTIVE_WINDOW, read with
xdotool; in a headless Wayland session (tests/support/with-wayland) it is a maximised native window
and the compositor says which window is active. The argument is the vantrel program."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "atspi"))
from atspi_support import PrivateHome, stop, wait_for  # noqa: E402


def out(*command):
    return subprocess.run(command, capture_output=True, text=True).stdout


def viewable(name):
    """The window named `name` while it is on screen."""
    for window in out("xdotool", "search", "--onlyvisible", "--name", name).split():
        if "IsViewable" in out("xwininfo", "-id", window):
            return window
    return None


def active():
    return out("xdotool", "getactivewindow").strip()


def cover(window, home):
    """Another program's window over `window`, with the keyboard."""
    other = subprocess.Popen(["xmessage", "-name", "cover", "-geometry", "1280x800+0+0", "cover"], env=home.env)
    covering = wait_for("the covering window", lambda: viewable("^cover$"))

    # Asked again until the window manager, which may not manage the window yet on a busy machine,
    # has given it the keyboard.
    def activated():
        if active() != covering:
            subprocess.run(["xdotool", "windowactivate", "--sync", covering], check=False,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=5)
        return active() == covering

    wait_for("the covering window to have the keyboard", activated)
    assert active() != window
    return other


def wayland(program):
    """In a Wayland session: Settings under a maximised native window that has the keyboard."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
    import wlrig
    home = PrivateHome("vantrel-again-", settings={"hasSeenWelcome": True})
    home.env.pop("QT_QPA_PLATFORM", None)
    app = None
    try:
        with wlrig.Rig() as rig:
            app = subprocess.Popen([program, "--settings"], env=home.env)
            rig.window("Vantrel Settings", 60)
            rig.text_window("Typing")
            wlrig.wait_for("the native window to have the keyboard", lambda: any(
                w["title"] == "Typing" and w["active"] for w in rig.windows()))
            again = subprocess.run([program], env=home.env, capture_output=True, text=True, timeout=60)
            assert again.returncode == 0, again.stderr

            def settings_in_front():
                windows = [w for w in rig.windows() if w["title"] in ("Vantrel Settings", "Typing")]
                return windows and windows[-1]["title"] == "Vantrel Settings" and windows[-1]["active"]
            wlrig.wait_for("Settings in front with the keyboard", settings_in_front, 10)
            print("ok - a later launch brings Settings in front of the native window, with the keyboard")
    finally:
        stop(app, 15)
        home.remove()


def main():
    program = sys.argv[1]
    if os.environ.get("WAYLAND_DISPLAY"):
        wayland(program)
        return
    home = PrivateHome("vantrel-again-", settings={"hasSeenWelcome": True})
    app = None
    covers = []
    try:
        for arguments, title in ((["--settings"], "^Vantrel Settings$"), (["--welcome"], "^Welcome to Vantrel")):
            app = subprocess.Popen([program] + arguments, env=home.env)
            window = wait_for(title, lambda: viewable(title), 60)
            covers.append(cover(window, home))
            again = subprocess.run([program], env=home.env, capture_output=True, text=True, timeout=60)
            assert again.returncode == 0, again.stderr
            wait_for("the window " + title + " to have the keyboard again", lambda: active() == window, 10)
            print("ok - a later launch brings the window", title, "to the front with the keyboard")
            stop(app, 15)
            app = None
    finally:
        stop(app, 15)
        for other in covers:
            stop(other)
        home.remove()


if __name__ == "__main__":
    main()
