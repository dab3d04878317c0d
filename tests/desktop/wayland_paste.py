"""Paste-the-other-form in a headless Wayland session of GNOME or KDE (tests/support/with-wayland), run
as the desktop's shortcut runs it (`vantrel --paste-other`), Vantrel through XWayland as in a real
session. With a native Wayland window active a posted Ctrl+V would reach nothing (XTest reaches only X
windows): nothing is pasted, the event log says so and why, and the other form stays on the clipboard
for the person to paste. With an X window active the paste arrives in it. The process serving the
Wayland clipboard (KDE: data-control) has the session's own environment, and ends with Vantrel,
after SIGTERM and after SIGKILL. The argument is the vantrel program."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

import wayland_card
import wlrig
from wayland_card import app_env


def events(support, name):
    return [r for r in wayland_card.events(support) if r.get("event") == name]


def start_vantrel(program, scratch):
    support = os.path.join(scratch, "support")
    for folder in (support, os.path.join(scratch, "inbox"), os.path.join(scratch, "prefs")):
        os.makedirs(folder, exist_ok=True)
    with open(os.path.join(support, "settings.json"), "w") as f:
        json.dump({"hasSeenWelcome": True, "cardSeconds": 300, "clipboardForm": "image"}, f)
    app = subprocess.Popen([program], env=app_env(scratch), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wlrig.wait_for("Vantrel watching its inbox", lambda: events(support, "inbox-watching"), 60)
    return app


def drop_picture(scratch, name):
    inbox = os.path.join(scratch, "inbox")
    picture = os.path.join(inbox, "." + name)
    wlrig.write_png(picture, 120, 80, [bytes([200, 40, 90]) * 120] * 80)
    os.rename(picture, os.path.join(inbox, name))


def paste_other(program, scratch):
    done = subprocess.run([program, "--paste-other"], env=app_env(scratch), stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=60)
    return done.returncode


def clipboard_text():
    done = subprocess.run(["wl-paste", "--no-newline", "--type", "text/plain"], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, timeout=60)
    return done.stdout.decode("utf-8", "replace") if done.returncode == 0 else None


def children(pid, name):
    return [p for p, parent, command in wlrig.processes() if command == name and parent == pid]


def ended(pids):
    try:
        wlrig.wait_for("the end of %s" % pids, lambda: not any(wlrig.running(pid) for pid in pids), 30)
        return True
    except TimeoutError:
        return False


def main():
    program = sys.argv[1]
    failed = []

    def check(label, condition):
        print(("ok   " if condition else "FAIL ") + label)
        if not condition:
            failed.append(label)

    with wlrig.Rig() as rig:
        scratch = tempfile.mkdtemp(prefix="vantrel-wlpaste-")
        support = os.path.join(scratch, "support")
        app = start_vantrel(program, scratch)
        try:
            native = rig.text_window("Typing")
            drop_picture(scratch, "Shot 1.png")
            rig.window("Shot card")
            wlrig.wait_for("the card's shot on the clipboard", lambda: events(support, "card-shown"), 60)
            path = os.path.join(support, "Recent", "Shot 1.png")

            # A native window is active: nothing can be pasted into it.
            check("vantrel --paste-other is handed over", paste_other(program, scratch) == 0)
            record = wlrig.wait_for("the paste-other record", lambda: events(support, "paste-other"), 60)[-1]
            print("record:", json.dumps(record))
            check("no paste is recorded where none can arrive", record.get("pasted") == "false")
            check("the record says why", record.get("why") == "no X window is active")
            try:
                wlrig.wait_for("the other form on the clipboard", lambda: clipboard_text() == path, 20)
                kept = True
            except TimeoutError:
                kept = False
            check("the other form stays on the clipboard (%r)" % clipboard_text(), kept)
            check("nothing arrived in the native window (%r)" % native.text(), native.text() == "")

            # An X window is active: the paste arrives in it.
            window = rig.text_window("Typing in X", x11=True)
            check("vantrel --paste-other is handed over again", paste_other(program, scratch) == 0)
            records = wlrig.wait_for("the second paste-other record",
                                     lambda: events(support, "paste-other")[1:], 60)
            print("record:", json.dumps(records[-1]))
            check("the paste into the X window is recorded", records[-1].get("pasted") == "true")
            try:
                window.wait_text(path, 20)
                arrived = True
            except TimeoutError:
                arrived = False
            check("the path arrived in the X window (%r)" % window.text(), arrived)
            window.close()

            # The Wayland clipboard's server (where data-control serves it) goes with Vantrel.
            copiers = children(app.pid, "wl-copy")
            if rig.desktop == "kde":
                check("a wl-copy serves the Wayland clipboard", copiers)
            else:
                # GNOME hands the X clipboard on to Wayland programs itself: nothing to serve.
                check("no wl-copy runs where the desktop bridges the clipboard", not copiers)
                for copier in copiers:
                    with open("/proc/%d/environ" % copier, "rb") as f:
                        environment = f.read().split(b"\0")
                    check("the child wl-copy has the session's environment, without QT_QPA_PLATFORM",
                          not any(v.startswith(b"QT_QPA_PLATFORM=") for v in environment))
        finally:
            wayland_card.stop(app)
        if rig.desktop == "kde":
            check("no wl-copy outlives Vantrel after SIGTERM", ended(copiers))

        if rig.desktop == "kde":
            app = start_vantrel(program, scratch)
            try:
                drop_picture(scratch, "Shot 2.png")
                copiers = wlrig.wait_for("a wl-copy serving the new shot", lambda: children(app.pid, "wl-copy"), 60)
            finally:
                app.kill()
                app.wait(10)
            check("no wl-copy outlives Vantrel after SIGKILL", ended(copiers))
        native.close()
    shutil.rmtree(scratch, ignore_errors=True)
    if failed:
        print("FAILED:", "; ".join(failed))
        sys.exit(1)


if __name__ == "__main__":
    main()
