"""What the scripts that drive Vantrel through AT-SPI share: waiting with a deadline, finding
elements by accessible name and role, operating them through their actions, named checks, and a
Vantrel (or gallery) program started with a private home and its own support, inbox and prefs
folders, whose settings and event records the checks read."""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

import pyatspi

# The programs a test started end through the session rig's one stop().
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from wlrig import stop  # noqa: E402,F401

DEADLINE = 30.0

# Qt on the X display with its accessibility bridge always on.
ACCESSIBLE_QT = dict(QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")


def wait_for(what, condition, deadline=DEADLINE):
    """Polls `condition` until it gives something true; fails the test at the deadline."""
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


def find(root, name, role=None):
    """The first element under `root` with this accessible name (and role, when given)."""
    return pyatspi.findDescendant(
        root, lambda a: a is not None and a.name == name and (role is None or a.getRole() == role))


def find_where(root, predicate):
    """The first element under `root` for which `predicate` holds."""
    return pyatspi.findDescendant(root, lambda a: a is not None and predicate(a))


def find_all(root, role, name=None):
    """Every element under `root` with this role (and accessible name, when given)."""
    return pyatspi.findAllDescendants(
        root, lambda a: a is not None and a.getRole() == role and (name is None or a.name == name))


def label(root, name):
    """A text element (Qt's static text is a label to AT-SPI)."""
    return find(root, name, pyatspi.ROLE_LABEL) or find(root, name, pyatspi.ROLE_STATIC)


def act(accessible, *names):
    """Runs the first of the named actions the element offers."""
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
    """Whether the element is on screen; one that left the tree is not."""
    try:
        return accessible.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def start_accessibility_bus():
    """Starts the accessibility bus of this D-Bus session (asking for its address starts it)."""
    subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                    "org.a11y.Bus.GetAddress"], check=True, stdout=subprocess.DEVNULL)


def application(name, deadline=DEADLINE, matches=None):
    """The application called `name` once it is on the accessibility bus."""
    matches = matches or (lambda a: a.name == name)
    desktop = pyatspi.Registry.getDesktop(0)
    return wait_for(name + " on the accessibility bus",
                    lambda: next((a for a in desktop if a is not None and matches(a)), None), deadline)


class Checks:
    """Named checks, each waiting for its condition; a failure is noted and the run goes on."""

    def __init__(self, deadline=10):
        self.deadline = deadline
        self.count = 0
        self.failures = []

    def __call__(self, label, condition, deadline=None):
        self.count += 1
        try:
            wait_for(label, condition, self.deadline if deadline is None else deadline)
            print("ok   " + label)
        except AssertionError as error:
            print("FAIL " + label)
            self.failures.append(str(error))

    def outcome(self):
        """Prints the failures and the counts; the program's exit status."""
        if self.failures:
            print("\n".join(self.failures))
        print("%d passed, %d failed" % (self.count - len(self.failures), len(self.failures)))
        return 1 if self.failures else 0


class PrivateHome:
    """A scratch folder with a home, a runtime folder and Vantrel's support, inbox and prefs
    folders, and the environment that points a program at them."""

    def __init__(self, prefix, settings=None):
        self.scratch = tempfile.mkdtemp(prefix=prefix)
        self.home = os.path.join(self.scratch, "home")
        self.support = os.path.join(self.scratch, "support")
        self.inbox = os.path.join(self.scratch, "inbox")
        self.prefs = os.path.join(self.scratch, "prefs")
        run = os.path.join(self.scratch, "run")
        for folder in (self.home, self.support, self.inbox, self.prefs, run):
            os.makedirs(folder)
        os.chmod(run, 0o700)
        self.env = dict(os.environ)
        self.env.update(
            HOME=self.home, XDG_RUNTIME_DIR=run, XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
            XDG_DATA_HOME=os.path.join(self.home, ".local", "share"), VANTREL_SUPPORT_DIR=self.support,
            VANTREL_INBOX_DIR=self.inbox, VANTREL_PREFS_DIR=self.prefs, **ACCESSIBLE_QT)
        self.process = None
        if settings is not None:
            self.write_settings(settings)

    def write_settings(self, values):
        with open(os.path.join(self.support, "settings.json"), "w") as f:
            json.dump(values, f)

    def read_settings(self):
        with open(os.path.join(self.support, "settings.json")) as f:
            return json.load(f)

    def start(self, program, *arguments):
        self.process = subprocess.Popen([program] + list(arguments), env=self.env)
        return self.process

    def records(self, event=None):
        """The event records of diagnostics.jsonl, all of them or those of one event."""
        return [r for r in self._lines("diagnostics.jsonl") if event is None or r.get("event") == event]

    def events(self):
        """The names of the recorded events, in order."""
        return [r["event"] for r in self.records()]

    def shot_log(self):
        return self._lines("shots.jsonl")

    def _lines(self, name):
        try:
            with open(os.path.join(self.support, name)) as f:
                return [json.loads(line) for line in f if line.strip()]
        except OSError:
            return []

    def stop(self, deadline=10):
        stop(self.process, deadline)

    def remove(self):
        shutil.rmtree(self.scratch, ignore_errors=True)


class Screenshot:
    """The screen as it is drawn now, grabbed from the X display (ImageMagick's `import`), with its
    pixels as (red, green, blue)."""

    def __init__(self, path=None):
        data = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], check=True, stdout=subprocess.PIPE).stdout
        if path:
            with open(path, "wb") as f:
                f.write(data)
        # A binary PPM: "P6", width, height, the largest value, one white space, then the pixels.
        fields, at = [], 0
        while len(fields) < 4:
            while data[at:at + 1].isspace():
                at += 1
            start = at
            while not data[at:at + 1].isspace():
                at += 1
            fields.append(data[start:at])
        assert fields[0] == b"P6" and fields[3] == b"255", "not an 8-bit PPM"
        self.width, self.height = int(fields[1]), int(fields[2])
        self.pixels = data[at + 1:]

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.pixels[i:i + 3])

    def last_row_unlike(self, left, right, top, bottom, ground, tolerance=6):
        """The lowest row between `top` and `bottom` (exclusive) that has a pixel between `left` and
        `right` unlike the colour `ground`; None when every row is ground."""
        for y in range(bottom - 1, top - 1, -1):
            for x in range(left, right):
                if max(abs(a - b) for a, b in zip(self.pixel(x, y), ground)) > tolerance:
                    return y
        return None


def focused_in(root):
    """The element of `root` that has the keyboard, if any."""
    return find_where(root, lambda a: a.getState().contains(pyatspi.STATE_FOCUSED) and showing(a))


def tab_to(root, accessible, most=80):
    """Presses Tab until the element of `root` has the keyboard, as a person reaches a control; each
    press waits until the keyboard has moved."""
    def where():
        focused = focused_in(root)
        return focused and (focused.name, focused.getRoleName(),
                            tuple(focused.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)))
    for _ in range(most):
        if accessible.getState().contains(pyatspi.STATE_FOCUSED):
            return True
        before = where()
        subprocess.run(["xdotool", "key", "Tab"], check=True)
        wait_for("the keyboard to move on", lambda: where() != before, 10)
    return accessible.getState().contains(pyatspi.STATE_FOCUSED)


def extents(accessible):
    """(x, y, width, height) of an element on the screen."""
    return tuple(accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS))


def scroll_to_end(bar):
    """Moves a scroll bar to its end through its value; the value it has then."""
    value = bar.queryValue()
    value.currentValue = value.maximumValue
    return value.currentValue


def write_png(path):
    """A small red picture, written without any imaging library."""
    width, height = 40, 30
    raw = b"".join(b"\x00" + b"\xff\x00\x00" * width for _ in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
