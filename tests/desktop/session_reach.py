"""How to reach a session of scripts/desktop-session from another shell, also while it runs a
command: the line it prints (on standard error when given a command) sets every variable the
session set, as the command inside sees it, and with it another shell reaches the session's display
and bus. In GNOME's session the seat has a keyboard all along: each of the rig's one-shot commands,
run from another shell, reaches the native window whole, first key too, and the window keeps the
keyboard between them. And the session ends on SIGTERM (as a harness or a person in another shell ends it) with
everything it started, at once: while its command runs and while it waits without one.

    session_reach.py x11|gnome|kde

Skipped (77) where the desktop's compositor is not installed."""
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SESSION = os.path.join(HERE, "..", "..", "scripts", "desktop-session")
RIG = os.path.join(HERE, "..", "support", "wlrig.py")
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


def started(pid):
    """The process's start time (from /proc), so that a later process under its number is not it; None
    once it has ended (or is a zombie)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return None if fields[0] in "ZX" else fields[19]


def session_processes(session, bus):
    """Every process of the session: those under its script, and those of its bus (the bus itself
    and the programs it started), each as (pid, start time, name)."""
    table = {}
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % entry) as f:
                line = f.read()
        except OSError:
            continue
        fields = line.rsplit(")", 1)[1].split()
        table[int(entry)] = (int(fields[1]), line[line.index("(") + 1:line.rindex(")")], fields[19], fields[0])
    found = {}
    for pid, (parent, name, start, state) in table.items():
        if state in "ZX":
            continue
        ancestor = parent
        while ancestor > 1 and ancestor != session and ancestor in table:
            ancestor = table[ancestor][0]
        mine = ancestor == session
        if not mine:
            try:
                with open("/proc/%d/environ" % pid, "rb") as f:
                    mine = environment(f.read()).get("DBUS_SESSION_BUS_ADDRESS") == bus
            except (OSError, ValueError):
                pass
        if mine:
            found[pid] = (start, name)
    return found


def ends_on_sigterm(session, bus, what):
    """Sends SIGTERM to the session's script and checks that it ends, and every process of the
    session with it, within a deadline; the processes are sought once, just before."""
    before = session_processes(session.pid, bus)
    assert before, "the session has no processes"
    session.send_signal(signal.SIGTERM)
    try:
        session.wait(60)
    except subprocess.TimeoutExpired:
        raise AssertionError("the session %s did not end within 60 s of SIGTERM" % what)
    end = time.monotonic() + 60
    left = before
    while left and time.monotonic() < end:
        left = {pid: (start, name) for pid, (start, name) in left.items() if started(pid) == start}
        time.sleep(0.1)
    assert not left, "still running after the session %s ended on SIGTERM: %s" % (
        what, sorted(name for _, name in left.values()))
    print("ok - on SIGTERM the session %s ends with all %d of its processes" % (what, len(before)))


def wait_for(what, condition, deadline=60):
    end = time.monotonic() + deadline
    while not condition():
        assert time.monotonic() < end, "timed out waiting for " + what
        time.sleep(0.05)


def read(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except OSError:
        return ""


def one_shots_reach_the_window(reach, scratch):
    """The rig's one-shot commands, run from another shell with the session's line, each reach the
    native text window whole, and the window keeps the keyboard before, between and after them."""
    record, focus = os.path.join(scratch, "typed"), os.path.join(scratch, "focus")
    prefix = reach + '; export GDK_BACKEND=wayland; unset DISPLAY; exec "$@"'
    window = subprocess.Popen(["bash", "-c", prefix, "bash", RIG, "text-window", "--record", record, "--focus", focus],
                              stdout=subprocess.PIPE, text=True)
    try:
        # Without any input session of the rig's open, the window gets the keyboard.
        ready = select.select([window.stdout], [], [], 60)[0] and window.stdout.readline().strip() == "ready"
        assert ready, "the native window did not come up active with the keyboard"
        typed = ""
        for command, argument, adds in (("type", "abc", "abc"), ("key", "a", "a"), ("type", "xyz", "xyz"),
                                        ("key", "b", "b"), ("key", "c", "c"), ("type", "Hi there", "Hi there")):
            subprocess.run(["bash", "-c", prefix, "bash", RIG, command, argument], check=True, timeout=60)
            typed += adds
            wait_for("%r in the window after `%s %s` (it has %r)" % (typed, command, argument, read(record)),
                     lambda: read(record) == typed)
        # Each command's own input session ended before the next one's keys were taken.
        changes = [line.split()[1] for line in read(focus).splitlines() if line.strip()]
        assert changes and "nokeys" not in changes, changes
        print("ok - the rig's one-shot commands reach the native window whole, and it keeps the keyboard")
    finally:
        window.terminate()
        window.wait(30)


def let_go(go):
    """Lets the command inside the session end, unless it has ended already (no one reads then)."""
    try:
        descriptor = os.open(go, os.O_WRONLY | os.O_NONBLOCK)
    except OSError:
        return
    os.write(descriptor, b"done\n")
    os.close(descriptor)


def main():
    kind = sys.argv[1]
    switches = {"x11": ["--private-home"], "gnome": ["--wayland", "gnome"], "kde": ["--wayland", "kde"]}[kind]
    compositor = {"x11": "Xvfb", "gnome": "gnome-shell", "kde": "kwin_wayland"}[kind]
    if shutil.which(compositor) is None:
        print(compositor + " is not installed; skipped")
        return 77
    scratch = tempfile.mkdtemp(prefix="vantrel-reach-")
    try:
        return check(kind, switches, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def check(kind, switches, scratch):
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
        if kind == "gnome":
            one_shots_reach_the_window(reach, scratch)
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
        let_go(go)
        session.wait(120)
    assert session.returncode == 0, session.returncode

    # SIGTERM while the command waits for this test, and while the session waits without one.
    session = subprocess.Popen([SESSION] + switches + ["--", "sh", "-c", 'env -0 > "$1"; read x < "$2"', "sh",
                                                       inside, go],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    waiting = None
    try:
        with open(inside, "rb") as f:
            bus = environment(f.read())["DBUS_SESSION_BUS_ADDRESS"]
        ends_on_sigterm(session, bus, "running a command")
        waiting = subprocess.Popen([SESSION] + switches, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                   text=True)
        line = ""
        for line in waiting.stdout:
            if "export " in line:
                break
        bus = environment(subprocess.run(["bash", "-c", line.strip() + "; env -0"], capture_output=True,
                                         check=True).stdout)["DBUS_SESSION_BUS_ADDRESS"]
        assert waiting.stdout.readline().startswith("Ctrl-C ends it"), "the session without a command did not wait"
        ends_on_sigterm(waiting, bus, "waiting without a command")
    finally:
        let_go(go)
        for process in (session, waiting):
            if process is not None and process.poll() is None:
                try:
                    process.wait(120)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait(10)
    return 0


if __name__ == "__main__":
    sys.exit(main())
