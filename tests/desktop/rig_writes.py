"""What the session rig (tests/support/wlrig.py) writes, in an X desktop session (scripts/desktop-session):
only regular files it made or was given, whole, never a device, a pipe or what a link points at.

- The text window started without --record keeps what is typed nowhere: with the null device's name
  standing for a pipe of the test's own, typing into the window leaves the pipe a pipe and writes no
  file beside it. Its text is read over the accessibility bus.
- With --record naming a pipe, a link or a folder, the window refuses to start (status 2) and leaves
  it as it was; a screenshot or picture written over one is refused the same way (`wlrig.py
  screenshot` says so in one line, as the window does), and so is one into a folder that does not
  exist; a regular file is
  replaced whole, with nothing left beside it. The release script's feed is written by the same rule."""
import os
import shutil
import stat
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "atspi"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import pyatspi  # noqa: E402
import wlrig  # noqa: E402
from atspi_support import Checks, find_where, start_accessibility_bus, stop, text, wait_for  # noqa: E402

RIG = os.path.join(HERE, "..", "support", "wlrig.py")
SCRIPT = os.path.join(HERE, "..", "..", "scripts", "release")


def kind(path):
    mode = os.lstat(path).st_mode
    for name, test in (("pipe", stat.S_ISFIFO), ("link", stat.S_ISLNK), ("folder", stat.S_ISDIR),
                       ("file", stat.S_ISREG)):
        if test(mode):
            return name
    return "other"


def strangers(scratch):
    """A pipe, a link to a regular file and a folder, each in a folder of its own."""
    made = {}
    for name in ("pipe", "link", "folder"):
        folder = os.path.join(scratch, name)
        os.makedirs(folder)
        path = os.path.join(folder, "target")
        if name == "pipe":
            os.mkfifo(path)
        elif name == "link":
            with open(os.path.join(scratch, name + "-pointed-at"), "w") as f:
                f.write("kept")
            os.symlink(os.path.join(scratch, name + "-pointed-at"), path)
        else:
            os.makedirs(path)
        made[name] = path
    return made


def main():
    check = Checks()
    scratch = tempfile.mkdtemp(prefix="vantrel-rig-writes-")
    window = None
    try:
        # Writing over what is not a regular file is refused, and it stays as it was.
        for name, path in strangers(scratch).items():
            refused = False
            try:
                wlrig.write_png(path, 2, 2, [b"\0" * 6] * 2)
            except ValueError:
                refused = True
            check("a picture written over a %s is refused" % name, lambda: refused)
            check("the %s stays a %s, alone in its folder" % (name, name),
                  lambda: kind(path) == name and os.listdir(os.path.dirname(path)) == ["target"])
            started = subprocess.run([sys.executable, RIG, "text-window", "--record", path], capture_output=True,
                                     text=True, timeout=60)
            check("the text window refuses a %s as its record" % name,
                  lambda: started.returncode == 2 and "not a regular file" in started.stderr)
            check("the %s is left as it was" % name, lambda: kind(path) == name)
            shot = subprocess.run([sys.executable, RIG, "screenshot", path], capture_output=True, text=True, timeout=60)
            check("a screenshot over a %s is refused in one line" % name,
                  lambda: shot.returncode == 2 and shot.stderr.count("\n") == 1 and "not a regular file" in shot.stderr)
            check("and the %s stays a %s, alone in its folder" % (name, name),
                  lambda: kind(path) == name and os.listdir(os.path.dirname(path)) == ["target"])
        with open(os.path.join(scratch, "link-pointed-at")) as f:
            check("what the link points at is untouched", lambda: f.read() == "kept")

        # A file in a folder that does not exist is refused in one line, and no folder is made.
        missing = os.path.join(scratch, "missing", "shot.png")
        shot = subprocess.run([sys.executable, RIG, "screenshot", missing], capture_output=True, text=True, timeout=60)
        check("a screenshot into a missing folder is refused in one line",
              lambda: shot.returncode == 2 and shot.stderr.count("\n") == 1 and "not a folder that exists" in shot.stderr)
        started = subprocess.run([sys.executable, RIG, "text-window", "--record", missing], capture_output=True,
                                 text=True, timeout=60)
        check("the text window refuses a record in a missing folder",
              lambda: started.returncode == 2 and "not a folder that exists" in started.stderr)
        check("and no folder was made", lambda: not os.path.exists(os.path.dirname(missing)))

        # A regular file is replaced whole, with nothing left beside it.
        folder = os.path.join(scratch, "regular")
        os.makedirs(folder)
        picture = os.path.join(folder, "picture.png")
        with open(picture, "w") as f:
            f.write("old")
        wlrig.write_png(picture, 2, 2, [b"\0" * 6] * 2)
        check("a regular file is replaced by the picture", lambda: wlrig.read_png(picture)[:2] == (2, 2))
        check("nothing is left beside it", lambda: os.listdir(folder) == ["picture.png"])

        # The release script's feed: a pipe or a link named as the feed is refused and left alone; a
        # feed that is a regular file gets the item and keeps its mode.
        release = os.path.join(scratch, "release")
        os.makedirs(os.path.join(release, "Vantrel"))
        with open(os.path.join(release, "Vantrel", "Info.json"), "w") as f:
            f.write('{"CFBundleVersion": "7", "CFBundleShortVersionString": "1.7"}')
        archive = os.path.join(release, "Vantrel-1.7.tar.xz")
        subprocess.run(["tar", "-C", release, "-cJf", archive, "Vantrel"], check=True)
        key = os.path.join(release, "key.pem")
        subprocess.run(["bash", SCRIPT, "--new-key", key], check=True, stdout=subprocess.DEVNULL)
        for name, path in strangers(os.path.join(release, "feeds")).items():
            signed = subprocess.run(["bash", SCRIPT, "--key", key, "--feed", path, archive], capture_output=True,
                                    text=True, timeout=60)
            check("the release script refuses a %s as its feed" % name,
                  lambda: signed.returncode == 2 and "not a regular file" in signed.stderr)
            check("the %s named as the feed stays as it was" % name,
                  lambda: kind(path) == name and os.listdir(os.path.dirname(path)) == ["target"])
        feed = os.path.join(release, "feed.xml")
        subprocess.run(["bash", SCRIPT, "--key", key, "--feed", feed, archive], check=True, stdout=subprocess.DEVNULL)
        os.chmod(feed, 0o644)
        subprocess.run(["bash", SCRIPT, "--key", key, "--feed", feed, archive], check=True, stdout=subprocess.DEVNULL)
        with open(feed) as f:
            check("a regular feed gets the item", lambda: f.read().count("<vantrel:version>7<") == 2)
        check("and keeps its mode", lambda: stat.S_IMODE(os.stat(feed).st_mode) == 0o644)
        check("with nothing left beside it", lambda: sorted(os.listdir(release)) ==
              ["Vantrel", "Vantrel-1.7.tar.xz", "feed.xml", "feeds", "key.pem"])

        # Without --record the window keeps its text nowhere: the null device's name stands for a
        # pipe of the test's own here, which must stay a pipe while the window takes the letters.
        quiet = os.path.join(scratch, "quiet")
        os.makedirs(quiet)
        stand_in = os.path.join(quiet, "null")
        os.mkfifo(stand_in)
        start_accessibility_bus()
        env = dict(os.environ, GDK_BACKEND="x11", NO_AT_BRIDGE="0")
        window = subprocess.Popen(
            [sys.executable, "-c",
             "import os, runpy, sys; os.devnull = sys.argv[1]; sys.argv = [sys.argv[2], 'text-window', '--title',"
             " 'Quiet'];\nrunpy.run_path(sys.argv[0], run_name='__main__')", stand_in, RIG],
            env=env, stdout=subprocess.PIPE, text=True, cwd=quiet)
        check("the window comes up", lambda: window.stdout.readline().strip() == "ready")
        desktop = pyatspi.Registry.getDesktop(0)

        def field():
            for app in desktop:
                if app is None:
                    continue
                found = find_where(app, lambda a: a.getRole() == pyatspi.ROLE_TEXT)
                if found is not None:
                    return found
            return None
        typed = wait_for("the window's text field on the accessibility bus", field, 60)
        subprocess.run(["xdotool", "type", "--delay", "30", "quiet"], check=True)
        wait_for("the letters in the window", lambda: text(typed) == "quiet", 60)
        check("the pipe is still a pipe", lambda: kind(stand_in) == "pipe")
        check("no file was written beside it", lambda: os.listdir(quiet) == ["null"])
    finally:
        if window is not None:
            stop(window)
        shutil.rmtree(scratch, ignore_errors=True)
    return check.outcome()


if __name__ == "__main__":
    sys.exit(main())
