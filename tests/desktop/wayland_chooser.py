"""The desktop's folder chooser in a headless GNOME session (tests/support/with-wayland gnome): Choose…
on the Destinations page of Vantrel's settings window, reached with Tab and pressed with Space again
and again, brings up GNOME's
chooser (the portal's, over the settings window) with the keyboard each time, so Escape typed next
cancels it and the settings window has the keyboard again. The chooser comes up without it from the
second time on when nothing hands it over (GNOME Shell keeps the keyboard on the window clicked last).

The argument is the vantrel program. Skipped (77) elsewhere than in GNOME Shell."""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "atspi"))
import pyatspi  # noqa: E402
import wlrig  # noqa: E402
from atspi_support import application, start_accessibility_bus  # noqa: E402

TIMES = 4


def active(rig, title):
    return any(w["title"] == title and w["active"] for w in rig.windows())


def main():
    vantrel = sys.argv[1]
    if os.environ.get("VANTREL_SESSION_COMPOSITOR") != "gnome-shell":
        print("not a GNOME Shell session; skipped")
        return 77
    start_accessibility_bus()
    scratch = tempfile.mkdtemp(prefix="vantrel-chooser-")
    env = dict(wlrig.vantrel_home(scratch, {"hasSeenWelcome": True}), QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
               QT_ACCESSIBILITY="1")
    app = None
    try:
        with wlrig.Rig() as rig:
            app = subprocess.Popen([vantrel], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            support = os.path.join(scratch, "support")
            wlrig.wait_for("Vantrel watching its inbox",
                           lambda: any(r.get("event") == "inbox-watching" for r in wlrig.records(support)), 60)
            subprocess.run([vantrel, "--pane", "destinations"], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=60)
            rig.window("Vantrel Settings")
            if not wlrig.within("the settings window active", lambda: active(rig, "Vantrel Settings"), 10):
                rig.activate_window("Vantrel Settings")
            wlrig.wait_for("the settings window active", lambda: active(rig, "Vantrel Settings"))
            accessible = application("Vantrel", matches=lambda a: (a.name or "").lower() == "vantrel")

            def chooses():
                return [b for b in pyatspi.findAllDescendants(
                    accessible, lambda a: a is not None and a.name == "Choose\u2026" and
                    a.getRole() == pyatspi.ROLE_PUSH_BUTTON)]

            def focused_choose():
                return any(b.getState().contains(pyatspi.STATE_FOCUSED) for b in chooses())
            # Tab, as a person goes, until a Choose… button has the keyboard's focus.
            for _ in range(80):
                if wlrig.within("a Choose… button focused", focused_choose, 1):
                    break
                rig.key("Tab")
            assert focused_choose(), "Tab reached no Choose… button"
            failures = []
            for time in range(1, TIMES + 1):
                before = [w["title"] for w in rig.windows()]
                wlrig.wait_for("the Choose… button focused", focused_choose, 30)
                rig.key("space")
                chooser = wlrig.wait_for("the folder chooser", lambda: next(
                    (w for w in rig.windows() if w["title"] not in before), None), 30)
                if not wlrig.within("the chooser with the keyboard", lambda: active(rig, chooser["title"]), 10):
                    failures.append(time)
                    print("not ok - time %d: the chooser came up without the keyboard" % time)
                    rig.activate_window(chooser["title"])
                    wlrig.wait_for("the chooser made active", lambda: active(rig, chooser["title"]))
                else:
                    print("ok - time %d: the chooser comes up with the keyboard" % time)
                # On a loaded machine a key sent the moment the chooser turns active can come before
                # its toolkit listens: an Escape it has not heard in a while is sent again, as a
                # person would press it again (never while it may still come).
                for _ in range(3):
                    rig.key("Escape")
                    if wlrig.within("the chooser gone on Escape",
                                    lambda: chooser["title"] not in [w["title"] for w in rig.windows()], 15):
                        break
                    print("# time %d: the chooser still up 15 s after Escape; Escape again" % time)
                else:
                    raise TimeoutError("the chooser heard no Escape, the time %d" % time)
                wlrig.wait_for("the settings window active again", lambda: active(rig, "Vantrel Settings"), 30)
            assert not failures, "the chooser came up without the keyboard the times %s of %d" % (failures, TIMES)
            print("ok - Escape cancels it each time, and the settings window has the keyboard again")
    finally:
        wlrig.stop(app, 30)
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
