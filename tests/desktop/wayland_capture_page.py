"""The Capture page of the settings window in a headless GNOME or KDE Wayland session
(tests/support/with-wayland), read and driven over the accessibility bus as a person meets it:

- its words and its help say what this desktop, with what is installed, does: on GNOME the three
  screenshot keys GNOME Shell has, the same in the page and in its help, and no recording key or
  recordings switch (GNOME's recorder saves where Vantrel does not look); on KDE without its
  screenshot program, that its keys take nothing; and a Capture Screen that gives one picture;
- the tour's first two steps say the same, and of no question the desktop never asks: on GNOME the
  test shot's words say that GNOME's dialog asks what to grab and then to share, and that the card
  comes in the screen's corner; the Photos row offers to allow it now, not to ask;
- a shortcut box listening for keys that the desktop takes for itself (GNOME Shell's app grid on
  Super+A, the run dialog on Alt+F2) says after a moment that no keys came, instead of waiting for
  ever or showing a modifier held.

The argument is the vantrel program."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "atspi"))
import pyatspi  # noqa: E402
import wayland_card  # noqa: E402
import wlrig  # noqa: E402
from atspi_support import act, application, find_where, showing, text  # noqa: E402

NO_KEYS = "No keys came: keys the desktop uses for its own shortcuts never reach Vantrel."
# A key of the screenshot keys as the words write it ("Shift+PrintScreen", "Ctrl+Alt+Shift+R").
KEY = re.compile(r"(?:(?:Shift|Ctrl|Alt|Super)\+)*(?:PrintScreen|R\b)")


def texts(root):
    """Every showing text below `root`: names and text contents."""
    found = []

    def walk(node, depth):
        for child in node:
            if child is None or not showing(child):
                continue
            found.append(child.name or "")
            try:
                found.append(text(child))
            except Exception:
                pass
            if depth < 16:
                walk(child, depth + 1)
    walk(root, 0)
    return [t for t in found if t]


def holds_keyboard(rig, accessible, title):
    """Whether Vantrel's window of that title has the keyboard, as the desktop and Vantrel both say."""
    windows = rig.windows()
    return ([w["title"] for w in windows if w["active"]] == [title] and
            [w for w in accessible if w is not None and w.name == title and w.getState().contains(pyatspi.STATE_ACTIVE)])


def main():
    program = sys.argv[1]
    scratch = tempfile.mkdtemp(prefix="vantrel-capture-page-")
    check = wayland_card.Checks()
    with wlrig.Rig() as rig:
        app, support, _ = wayland_card.start_vantrel(
            program, scratch, env={"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_ACCESSIBILITY": "1"})
        try:
            # No tray here: a later launch opens the settings window.
            subprocess.run([program], env=wayland_card.app_env(scratch), stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=60)
            rig.window("Vantrel Settings")
            accessible = application("Vantrel", matches=lambda a: (a.name or "").lower() == "vantrel")
            tab = wlrig.wait_for("the Capture tab", lambda: find_where(
                accessible, lambda a: a.name == "Capture" and a.getRole() == pyatspi.ROLE_PAGE_TAB))
            act(tab, "Press")
            wlrig.wait_for("the Capture page", lambda: find_where(
                accessible, lambda a: a.name == "Capture" and a.description == "Page title" and showing(a)))
            note = wlrig.wait_for("the note on the screenshots", lambda: next(
                (t for t in texts(accessible) if t.startswith(("Take screenshots", "Spectacle"))), None))
            page = texts(accessible)
            print("the note:", note)

            # Its help, opened from the page.
            link = find_where(accessible, lambda a: a.name == "How this page works" and showing(a))
            act(link, "Press", "Click", "Jump")
            help_text = wlrig.wait_for("the help", lambda: next(
                (t for t in texts(accessible) if "the moment the computer makes" in t), None))
            print("the help:", help_text)
            # The help's sheet takes the keyboard from the settings window, which a loaded machine may
            # do late: a box listening there would stop then. Done closes the help as a person would
            # before reaching the page again, once the sheet has the keyboard.
            wlrig.wait_for("the help holding the keyboard", lambda: holds_keyboard(rig, accessible, "How Capture works"))
            act(find_where(accessible, lambda a: a.name == "Done" and showing(a)), "Press")

            if rig.desktop == "gnome":
                keys = KEY.findall(note)
                check("the page names GNOME Shell's three screenshot keys (%s)" % keys,
                      sorted(keys) == ["Alt+PrintScreen", "PrintScreen", "Shift+PrintScreen"])
                check("the help names the same keys (%s)" % KEY.findall(help_text),
                      sorted(KEY.findall(help_text)) == sorted(keys))
                check("no recordings switch where GNOME's recorder saves elsewhere",
                      "Catch screen recordings too" not in page)
            else:
                check("the page says that the desktop's screenshot keys take nothing",
                      "is not installed" in note and "catches every one" not in note and not KEY.findall(note))
                check("the help says so too", "is not installed" in help_text and not KEY.findall(help_text))
            check("nothing on the page or in its help names a recording key",
                  not [t for t in page + [help_text] if "Shift+R" in t])
            check("Capture Screen gives one picture",
                  "Every display, in one picture." in page and not [t for t in page if "one file each" in t])

            # A box listening for keys the desktop takes for itself.
            field = find_where(accessible, lambda a: a.name == "Shortcut" and a.description == "Capture Screen"
                               and a.getRole() == pyatspi.ROLE_PUSH_BUTTON)

            def refusal():
                found = find_where(accessible, lambda a: a.description == "Refusal" and showing(a))
                return found.name if found else ""

            def box_done():
                """Escape ends the listening, once nothing of the desktop's own holds the keyboard (GNOME
                Shell's app grid or run dialog); one Escape too many would close the settings window."""
                if rig.desktop == "gnome":
                    rig.eval("Main.overview.hide(); "
                             "Main.layoutManager.modalDialogGroup.get_children().forEach(d => d.close && d.close())")
                    wlrig.wait_for("GNOME Shell's own windows away", lambda: rig.eval("Main.modalCount") == 0)
                # The rig's first keys in a new input session can be lost on a loaded machine: an Escape
                # the box has not heard of in a while is sent again (never while it may still come).
                for _ in range(3):
                    if text(field) == "Not set":
                        return
                    rig.key("Escape")
                    if wlrig.within("the box done", lambda: text(field) == "Not set", 15):
                        return
                raise TimeoutError("the box heard no Escape (it shows %r)" % text(field))

            # The rig readies its keyboard with its first keys: they reach a box listening, and Escape
            # after them ends it, so that what the box hears later is only the keys of a combination.
            wlrig.wait_for("the settings window holding the keyboard",
                           lambda: holds_keyboard(rig, accessible, "Vantrel Settings"))
            act(field, "Press")
            wlrig.wait_for("the box listening", lambda: text(field) == "Listening for new keys")
            box_done()
            taken = [("alt+F2", "the run dialog")]
            if rig.desktop == "gnome":
                taken.insert(0, ("super+a", "the app grid"))
            for combo, what in taken:
                wlrig.wait_for("the settings window holding the keyboard",
                               lambda: holds_keyboard(rig, accessible, "Vantrel Settings"))
                act(field, "Press")
                wlrig.wait_for("the box listening", lambda: text(field) == "Listening for new keys" and not refusal())
                rig.key(combo)
                said = wlrig.within("the box to say no keys came", lambda: refusal().startswith(NO_KEYS), 30)
                check("%s taken by %s: the box says that no keys came (%r, the box: %r)" % (
                    combo, what, refusal(), text(field)), said and text(field) == "Listening for new keys")
                box_done()

            # The tour's first two steps, opened by a later launch.
            subprocess.run([program, "--welcome", "1"], env=wayland_card.app_env(scratch), stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=60)
            rig.window("Welcome to Vantrel")
            step_one = wlrig.wait_for("the tour's word on the keys", lambda: next(
                (t for t in texts(accessible) if "brings up this card" in t), None))
            print("tour step 1:", step_one)
            caption = wlrig.wait_for("the test shot's words", lambda: next(
                (t for t in texts(accessible) if t.startswith(("GNOME's screenshot dialog", "The desktop's screenshot "
                                                               "dialog", "The computer's crosshair"))), None))
            print("the test shot:", caption)
            if rig.desktop == "gnome":
                check("tour step 1 names the page's keys (%s)" % KEY.findall(step_one),
                      sorted(KEY.findall(step_one)) == sorted(KEY.findall(note)))
                check("the test shot says what GNOME's dialog does and where the card comes",
                      caption.startswith("GNOME's screenshot dialog opens and asks first") and
                      "Take Screenshot and Share" in caption and
                      re.search(r"in the (top|bottom) (left|right) corner of the screen\.$", caption) and
                      "beside this window" not in caption and "the way" not in caption)
            else:
                check("tour step 1 says that the desktop's keys take nothing",
                      "is not installed" in step_one and not KEY.findall(step_one))
            subprocess.run([program, "--welcome", "2"], env=wayland_card.app_env(scratch), stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=60)
            step_two = wlrig.wait_for("tour step 2", lambda: [
                t for t in texts(accessible) if "Both are on for every new shot" in t] and texts(accessible))
            asks = [t for t in step_two if re.search(r"\b(system|computer|desktop|it) (asks|will ask)", t)]
            asks += [t for t in step_two if t in ("Not asked yet", "Ask for Access")]
            check("tour step 2 promises no question where nothing asks (%s)" % asks,
                  not asks and [t for t in step_two if t.startswith("Nothing asks")] and
                  "Not allowed yet" in step_two and "Allow Now" in step_two)
        finally:
            wlrig.stop(app)
            shutil.rmtree(scratch, ignore_errors=True)
    if check.failed:
        print("failed: " + "; ".join(check.failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
