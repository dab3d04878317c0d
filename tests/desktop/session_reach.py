"""How to reach a session of scripts/desktop-session from another shell, also while it runs a
command: the line it prints (on standard error when given a command) sets every variable the
session set, as the command inside sees it, and with it another shell reaches the session's display
and bus.

    session_reach.py x11|gnome|kde

Skipped (77) where the desktop's compositor is not installed."""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SESSION = os.path.join(HERE, "..", "..", "scripts", "desktop-session")
INTERNAL = {"_", "SHLVL", "PWD", "OLDPWD"}


def environment(raw):
    pairs = [p for p in raw.split(b"\0") if p]
    return {k.decode(): v.decode() for k, v in (p.split(b"=", 1) for p in pairs)}


def backends_on(bus):
    """The names of the portal backends running on the session bus `bus`."""
    names = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                env = environment(f.read())
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                program = os.path.basename(f.read().split(b"\0")[0].decode())
        except (OSError, ValueError):
            continue
        if env.get("DBUS_SESSION_BUS_ADDRESS") == bus and program.startswith("xdg-desktop-portal-"):
            names.append(program)
    return names


def main():
    kind = sys.argv[1]
    switches = {"x11": ["--private-home"], "gnome": ["--wayland", "gnome"], "kde": ["--wayland", "kde"]}[kind]
    compositor = {"x11": "Xvfb", "gnome": "gnome-shell", "kde": "kwin_wayland"}[kind]
    if shutil.which(compositor) is None:
        print(compositor + " is not installed; skipped")
        return 77
    scratch = tempfile.mkdtemp(prefix="vantrel-reach-")
    inside, go = os.path.join(scratch, "env"), os.path.join(scratch, "go")
    os.mkfifo(go)
    os.mkfifo(inside)
    # The command inside writes its environment and waits until this test has looked.
    session = subprocess.Popen([SESSION] + switches + ["--", "sh", "-c", 'env -0 > "$1"; read x < "$2"', "sh",
                                                       inside, go],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        said = []
        for line in session.stderr:
            said.append(line)
            if line.startswith("    ") and "export " in line:
                break
        reach = said[-1].strip() if said else ""
        assert "export " in reach, "".join(said)
        assert "To reach it from another shell:" in said[-2], said
        with open(inside, "rb") as f:  # the command inside writes it next
            expected = environment(f.read())
        outside = dict(os.environ)
        # Another shell, given the line, has every variable the session set, with its value.
        got = environment(subprocess.run(["bash", "-c", reach + "; env -0"], capture_output=True, env=outside,
                                         check=True).stdout)
        for name, value in expected.items():
            if name in INTERNAL or outside.get(name) == value:
                continue
            assert got.get(name) == value, (name, value, got.get(name), reach)
        for name in outside:
            if name not in INTERNAL and name not in expected:
                assert name not in got, (name, reach)
        print("ok - the line sets all %d variables the session set" %
              len([n for n in expected if n not in INTERNAL and outside.get(n) != expected[n]]))
        # And reaches the session's bus and its X display.
        subprocess.run(["bash", "-c", reach + "; gdbus call --session --dest org.freedesktop.DBus "
                        "--object-path /org/freedesktop/DBus --method org.freedesktop.DBus.GetId"],
                       check=True, capture_output=True, timeout=30)
        if "DISPLAY" in expected:
            subprocess.run(["bash", "-c", reach + "; xprop -root _NET_SUPPORTED"], check=True, capture_output=True,
                           timeout=30)
        print("ok - from another shell the line reaches the session's bus and display")
        # The X session names one portal backend, GTK's, and starts no other desktop's beside it.
        if kind == "x11":
            subprocess.run(["bash", "-c", reach + "; gdbus call --session --dest org.freedesktop.portal.Desktop "
                            "--object-path /org/freedesktop/portal/desktop --method "
                            "org.freedesktop.portal.Settings.Read org.freedesktop.appearance color-scheme"],
                           check=True, capture_output=True, timeout=30)
            backends = sorted(backends_on(expected["DBUS_SESSION_BUS_ADDRESS"]))
            assert backends == ["xdg-desktop-portal-gtk"], backends
            print("ok - the X session's portal runs GTK's backend alone")
    finally:
        with open(go, "w") as f:
            f.write("done\n")
        session.wait(120)
        shutil.rmtree(scratch, ignore_errors=True)
    assert session.returncode == 0, session.returncode
    return 0


if __name__ == "__main__":
    sys.exit(main())
