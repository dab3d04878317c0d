#!/usr/bin/python3
"""The real Vantrel while the desktop's keyring asks the person, in a desktop session whose keyring
does not exist yet (scripts/desktop-session --keyring new). Link is complete and on the card by
default. The keyring's prompts (gcr-prompter) are answered or cancelled through AT-SPI; the keyring's
calls are counted on the session bus.

1. Typing the secret access key: one prompt for the whole edit (to make the keyring), raised after
   typing pauses; while it is up a shot reaches the card and a later launch answers within a second;
   cancelled, the page says so and leaving the field asks nothing more; one more key is a new edit
   with one new prompt, answered: the keyring holds the key after one write.
   A shot that arrives while the keyring is being made finds no secret in it yet: its card sends
   it with Link only if the key was stored by then.
2. The keyring locked again by the desktop while a shot's card waits: its Link chip goes off with
   its reason and the Destinations page's Link row says the keyring is locked, at once and without a
   prompt; nothing goes to Link. Shots that arrive while the person types in another window, at a
   person's pace and at a machine's, raise no prompt: every letter reaches that window, and their
   cards come with Link dashed. Clicking the dashed Link chip asks once to unlock the keyring (a
   later launch answers meanwhile); cancelled, the card sends without Link and nothing fails at
   Link. Unlocked in another program, Link is ready again and the next delivery gets past the
   keyring.
3. The keyring locked again with nothing needing the secret: the tour's first step asks nothing; its
   Link step asks once, and after a Cancel only coming to the secret field asks again.
   Locked once more, Vantrel quits while the keyring asks (its card's Link chip clicked).

    scripts/desktop-session --private-home --keyring new -- tests/atspi/keyring_prompt.py build/bin/vantrel
"""
import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import Gio, GLib

from atspi_support import Checks, PrivateHome, application, checked, find, find_all, label, text, wait_for, write_png

PASSWORD = "keyring-password"
SECRET = "wJalrXUtnFEMI"  # thirteen keys
REFUSED = ("The keyring refused the key. Vantrel does not ask it again until you change the key: unlock "
           "the login keyring in Passwords and Keys, then type it again.")
LOCKED = ("Link could not read its secret access key because the keyring is locked. Unlock the keyring, "
          "then send the shot again.")


class KeyringCalls:
    """The keyring's calls on the session bus: prompts shown and items written."""

    def __init__(self, scratch):
        self.path = os.path.join(scratch, "keyring-calls.txt")
        self.out = open(self.path, "w")
        self.process = subprocess.Popen(
            ["dbus-monitor", "--session",
             "type='method_call',interface='org.freedesktop.Secret.Prompt',member='Prompt'",
             "type='method_call',interface='org.freedesktop.Secret.Collection',member='CreateItem'",
             "type='method_call',interface='org.freedesktop.Secret.Item',member='SetSecret'"],
            stdout=self.out, stderr=subprocess.STDOUT)
        wait_for("the bus monitor", lambda: "NameLost" in self._text())

    def _text(self):
        with open(self.path) as f:
            return f.read()

    def prompts(self):
        return self._text().count("member=Prompt")

    def writes_after_prompt(self, number):
        """Items written between the prompt of this number (1 is the first) and the next one. Before a
        keyring exists, libsecret's tries to make an item come back empty; once the prompt made the
        keyring, one call writes the item."""
        calls = self.summary()
        prompts = [i for i, call in enumerate(calls) if call == "Prompt"]
        if len(prompts) < number:
            return 0
        end = prompts[number] if len(prompts) > number else len(calls)
        return sum(1 for call in calls[prompts[number - 1]:end] if call in ("CreateItem", "SetSecret"))

    def summary(self):
        """The calls seen, for a failure's message."""
        return [line.split("member=")[1].split()[0] for line in self._text().splitlines() if "member=" in line]

    def stop(self):
        self.process.terminate()
        self.process.wait(10)
        self.out.close()


def prompter():
    """The keyring's prompt window on the accessibility bus, while one shows."""
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and "gcr" in (app.name or "").lower():
            cancel = find(app, "Cancel", pyatspi.ROLE_PUSH_BUTTON)
            if cancel is not None and cancel.getState().contains(pyatspi.STATE_SHOWING):
                return app
    return None


def prompt_gone():
    return prompter() is None


def press_in_prompt(*names):
    """Presses the first of the named buttons that the prompt shows."""
    app = prompter()
    for name in names:
        button = find(app, name, pyatspi.ROLE_PUSH_BUTTON)
        if button is not None:
            button.queryAction().doAction(0)
            return
    raise AssertionError("the prompt has none of the buttons %s" % (names,))


def answer_prompt():
    """Types the password into every password field of the prompt and continues."""
    app = prompter()
    fields = pyatspi.findAllDescendants(
        app, lambda a: a is not None and a.getRole() == pyatspi.ROLE_PASSWORD_TEXT and
        a.getState().contains(pyatspi.STATE_SHOWING))
    for field in fields:
        field.queryEditableText().setTextContents(PASSWORD)
    press_in_prompt("Continue", "Unlock", "OK")


def drop_shot(inbox, name):
    """A picture written aside and moved into the inbox, as a screenshot tool does."""
    path = os.path.join(inbox, name + ".png")
    write_png(path + ".part")
    os.rename(path + ".part", path)


def later_launch_seconds(program, env):
    """How long a later launch that opens the settings window takes to hand over and end; infinite
    when it fails (the running Vantrel did not answer it)."""
    started = time.monotonic()
    try:
        subprocess.run([program, "--settings"], env=env, check=True, timeout=30)
    except (subprocess.CalledProcessError, subprocess.TimeoutExpired):
        return float("inf")
    return time.monotonic() - started


def stored_secret():
    result = subprocess.run(["secret-tool", "lookup", "service", "com.orvane.vantrel", "account",
                             "link-secret-access-key"], capture_output=True, text=True, timeout=30)
    return result.stdout if result.returncode == 0 else None


def lock_default_keyring():
    alias = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                            "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.ReadAlias",
                            "string:default"], capture_output=True, text=True, check=True).stdout
    path = alias.split('object path "')[1].split('"')[0]
    subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                    "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                    "array:objpath:" + path], check=True, stdout=subprocess.DEVNULL)


def unlock_default_keyring():
    """Unlocks the default keyring with its password, as another program (the desktop's own keyring
    tool) would, through gnome-keyring's own interface."""
    alias = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                            "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.ReadAlias",
                            "string:default"], capture_output=True, text=True, check=True).stdout
    path = alias.split('object path "')[1].split('"')[0]
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    session = bus.call_sync("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                            "OpenSession", GLib.Variant("(sv)", ("plain", GLib.Variant("s", ""))),
                            GLib.VariantType("(vo)"), Gio.DBusCallFlags.NONE, 30000, None).unpack()[1]
    bus.call_sync("org.freedesktop.secrets", "/org/freedesktop/secrets",
                  "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
                  GLib.Variant("(o(oayays))", (path, (session, b"", PASSWORD.encode(), "text/plain"))),
                  GLib.VariantType("()"), Gio.DBusCallFlags.NONE, 30000, None)


# Another program's window with one text field, each change written to the file named first.
TYPING_WINDOW = r"""
import sys
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk

def changed(entry):
    with open(sys.argv[1], "w") as out:
        out.write(entry.get_text())

window = Gtk.Window(title="Notes")
entry = Gtk.Entry()
entry.connect("changed", changed)
window.add(entry)
window.set_default_size(400, 60)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
"""


class TypingWindow:
    """A window of another program where the person types; what its field holds is read from a file."""

    def __init__(self, scratch, env):
        self.path = os.path.join(scratch, "typed.txt")
        self.process = subprocess.Popen(["/usr/bin/python3", "-c", TYPING_WINDOW, self.path], env=env)
        self.window = subprocess.run(["xdotool", "search", "--sync", "--name", "^Notes$"], env=env, check=True,
                                     capture_output=True, text=True, timeout=60).stdout.split()[0]

    def typed(self):
        try:
            with open(self.path) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def type_while(self, letters, delay_ms, during):
        """Brings the window forward, empties its field and types the letters at `delay_ms` apiece,
        running `during` once typing has begun."""
        subprocess.run(["xdotool", "windowactivate", "--sync", self.window], check=True, timeout=30)
        subprocess.run(["xdotool", "key", "ctrl+a", "BackSpace"], check=True, timeout=30)
        wait_for("the empty field", lambda: self.typed() == "", 20)
        typing = subprocess.Popen(["xdotool", "type", "--delay", str(delay_ms), letters])
        wait_for("typing under way", lambda: len(self.typed()) > 0, 20)
        during()
        typing.wait(120)

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


def link_deliveries(scratch):
    return [r for r in scratch.records("delivery") if r.get("kind") == "link"]


def main():
    program = sys.argv[1]
    check = Checks(20)
    endpoint = "https://127.0.0.1:9"
    scratch = PrivateHome("vantrel-keyring-prompt-", {
        "hasSeenWelcome": True, "cardSeconds": 8,
        "destinations": {"link": {"onByDefault": True, "album": ""}},
        "link": {"endpoint": endpoint, "bucket": "shots", "region": "us-east-1", "accessKeyID": "AKIDVANTREL",
                 "publicBaseURL": endpoint + "/shots", "prefix": ""}})
    env = scratch.env
    calls = KeyringCalls(scratch.scratch)
    scratch.start(program)
    try:
        wait_for("Vantrel watching its inbox", lambda: "inbox-watching" in scratch.events(), 60)
        subprocess.run([program, "vantrel://settings/destinations"], env=env, check=True, timeout=30)
        app = application("Vantrel", matches=lambda a: (a.name or "").lower() == "vantrel")
        window = wait_for("the settings window",
                          lambda: next((w for w in app if w is not None and w.name == "Vantrel Settings"), None))
        field = wait_for("the secret field", lambda: find(window, "Secret access key", pyatspi.ROLE_PASSWORD_TEXT))

        # 1. Typing the secret into a keyring that must first be made.
        field.queryComponent().grabFocus()
        wait_for("the secret field's focus", lambda: field.getState().contains(pyatspi.STATE_FOCUSED))
        subprocess.run(["xdotool", "type", "--delay", "60", SECRET], check=True)
        check("the keyring's prompt comes once typing pauses", lambda: prompter(), 30)
        check("thirteen keys raised one prompt", lambda: calls.prompts() == 1)
        shots = len(scratch.records("card-shown"))
        drop_shot(scratch.inbox, "Screenshot while asked")
        check("a shot reaches its card while the keyring asks",
              lambda: len(scratch.records("card-shown")) == shots + 1, 20)
        seconds = later_launch_seconds(program, env)
        check("a later launch answers within a second while the keyring asks (%.2f s)" % seconds,
              lambda: seconds < 1.0, 1)
        check("the prompt is still the only one", lambda: calls.prompts() == 1)
        press_in_prompt("Cancel")
        check("the cancelled prompt goes away", prompt_gone)
        check("the page says the keyring refused the key", lambda: label(window, REFUSED))
        # Leaving the field, then more than the pause: the same edit asks nothing more.
        bucket = find(window, "Bucket", pyatspi.ROLE_TEXT)
        bucket.queryComponent().grabFocus()
        wait_for("the Bucket field's focus", lambda: bucket.getState().contains(pyatspi.STATE_FOCUSED))
        time.sleep(2.5)  # more than the secret field's pause: a write would have begun by now
        check("the cancelled edit raises no second prompt", lambda: calls.prompts() == 1 and prompt_gone(), 1)
        check("nothing reached the keyring", lambda: stored_secret() is None)

        # One more key: a new edit, one new prompt, answered.
        field.queryComponent().grabFocus()
        wait_for("the secret field's focus again", lambda: field.getState().contains(pyatspi.STATE_FOCUSED))
        subprocess.run(["xdotool", "key", "End", "type", "Q"], check=True)
        check("the new edit raises one new prompt", lambda: calls.prompts() == 2 and prompter(), 30)
        answer_prompt()
        check("the keyring holds the key as typed", lambda: stored_secret() == SECRET + "Q", 30)
        check("the answered prompt was followed by one write", lambda: calls.writes_after_prompt(2) == 1)
        check("the refusal line is gone", lambda: label(window, REFUSED) is None)

        # The first shot came while the keyring was being made, with no secret in it yet: its card
        # sends at the end of its countdown, with Link only if the secret was stored by then, and
        # nothing fails at Link.
        check("the first shot is logged", lambda: len(scratch.shot_log()) >= 1, 30)
        first_links = len(link_deliveries(scratch))
        check("the first shot's Link delivery, if any, got past the keyring",
              lambda: all(r.get("error") != LOCKED and "secret access key" not in r.get("error", "") and
                          "keyring" not in r.get("error", "") for r in link_deliveries(scratch)), 1)

        # 2. The keyring locked again by the desktop while a card waits: that shows at once and asks
        # nothing: the card's Link chip goes off with its reason, the Destinations page's Link row says
        # so, and the card sends nothing to Link.
        asked = calls.prompts()
        logged = len(scratch.shot_log())
        drop_shot(scratch.inbox, "Screenshot before the lock")
        chip = wait_for("the card's Link chip", lambda: find(app, "Link", pyatspi.ROLE_CHECK_BOX))
        check("the card's Link chip is on", lambda: text(chip) == "On" and checked(chip), 20)
        lock_default_keyring()
        check("the card's Link chip goes off and says the keyring is locked",
              lambda: text(chip) == "Keyring locked" and not checked(chip), 20)
        check("the Link row says the keyring is locked", lambda: label(window, "Keyring locked"), 20)
        check("the card sends, without Link", lambda: len(scratch.shot_log()) == logged + 1, 30)
        check("nothing asked the keyring, nothing failed at Link",
              lambda: calls.prompts() == asked and len(link_deliveries(scratch)) == first_links, 1)

        # Shots arriving while the person types in another window ask nothing: every letter reaches
        # that window, at a person's pace and at a machine's, and the cards come with Link dashed.
        notes = TypingWindow(scratch.scratch, env)
        shots = len(scratch.records("card-shown"))
        for pace, delay in (("a person's", 120), ("a machine's", 8)):
            letters = "the keyring stays shut while I type"
            notes.type_while(letters, delay,
                             lambda: drop_shot(scratch.inbox, "Screenshot while typing at %s pace" % pace))
            shots += 1
            check("the shot's card comes while the person types at %s pace" % pace,
                  lambda: len(scratch.records("card-shown")) == shots, 20)
            check("every letter typed at %s pace reached the other window" % pace,
                  lambda: notes.typed() == letters, 20)
            check("no prompt came", lambda: calls.prompts() == asked and prompt_gone(), 1)
            check("the card's Link chip says the keyring is locked",
                  lambda: text(find(app, "Link", pyatspi.ROLE_PUSH_BUTTON)) == "Keyring locked", 20)
        notes.stop()
        check("the cards send without Link, nothing failed at Link",
              lambda: len(scratch.shot_log()) == logged + 3 and len(link_deliveries(scratch)) == first_links, 40)

        # The person clicks the dashed Link chip: the keyring asks to be unlocked.
        drop_shot(scratch.inbox, "Screenshot to unlock")
        shots += 1
        check("the next card comes", lambda: len(scratch.records("card-shown")) == shots, 20)
        dashed = wait_for("the dashed Link chip", lambda: find(app, "Link", pyatspi.ROLE_PUSH_BUTTON))
        check("it says the keyring is locked", lambda: text(dashed) == "Keyring locked", 20)
        check("no prompt before the click", lambda: calls.prompts() == asked and prompt_gone(), 1)
        dashed.queryAction().doAction(0)
        check("the keyring asks to be unlocked", lambda: calls.prompts() == asked + 1 and prompter(), 30)
        seconds = later_launch_seconds(program, env)
        check("a later launch answers within a second while the keyring asks to be unlocked (%.2f s)" % seconds,
              lambda: seconds < 1.0, 1)
        press_in_prompt("Cancel")
        check("the cancelled unlock prompt goes away", prompt_gone)
        check("the card sends without Link, and asks nothing more",
              lambda: len(scratch.shot_log()) == logged + 4, 40)
        check("no prompt after the Cancel, nothing failed at Link",
              lambda: calls.prompts() == asked + 1 and prompt_gone() and len(link_deliveries(scratch)) == first_links,
              1)

        # Unlocked in another program: the row is ready again, and the next shot goes to Link without a
        # prompt.
        unlock_default_keyring()
        check("the Link row is ready again", lambda: label(window, "Ready") and not label(window, "Keyring locked"), 20)
        deliveries = len(link_deliveries(scratch))
        drop_shot(scratch.inbox, "Screenshot unlocked")
        check("with the keyring unlocked the delivery gets past it",
              lambda: len(link_deliveries(scratch)) == deliveries + 1 and
              link_deliveries(scratch)[-1].get("error") not in (LOCKED, "") and
              "secret access key" not in link_deliveries(scratch)[-1].get("error", ""), 40)
        check("no further prompt", lambda: calls.prompts() == asked + 1)

        # 3. The keyring locked while nothing needs the secret: the tour's first step asks nothing; its
        # Link step asks once; cancelled, showing the step again asks nothing until the person comes
        # to the secret field.
        lock_default_keyring()
        asked = calls.prompts()
        shown = len(scratch.records("welcome-shown"))
        subprocess.run([program, "--welcome", "welcome"], env=env, check=True, timeout=30)
        wait_for("the tour", lambda: len(scratch.records("welcome-shown")) == shown + 1, 30)
        time.sleep(2.5)  # as long as a read's prompt takes to come
        check("the tour's first step raises no prompt", lambda: calls.prompts() == asked and prompt_gone(), 1)
        subprocess.run([program, "--welcome", "link"], env=env, check=True, timeout=30)
        check("the tour's Link step asks to unlock the keyring", lambda: calls.prompts() == asked + 1 and prompter(), 30)
        press_in_prompt("Cancel")
        check("the cancelled unlock prompt goes away", prompt_gone)
        for step in ("folders", "link", "folders", "link"):
            subprocess.run([program, "--welcome", step], env=env, check=True, timeout=30)
        time.sleep(2.5)
        check("the Link step shown again raises no prompt", lambda: calls.prompts() == asked + 1 and prompt_gone(), 1)
        tour = wait_for("the tour window", lambda: next(
            (w for w in app if w is not None and w.name != "Vantrel Settings" and
             find(w, "Secret access key", pyatspi.ROLE_PASSWORD_TEXT) is not None), None))
        tour_field = find(tour, "Secret access key", pyatspi.ROLE_PASSWORD_TEXT)
        tour_field.queryComponent().grabFocus()
        check("coming to the secret field asks again", lambda: calls.prompts() == asked + 2 and prompter(), 30)
        answer_prompt()
        check("the answered prompt goes away", prompt_gone, 30)
        check("no prompt after it", lambda: calls.prompts() == asked + 2)

        # Quitting while the keyring asks: nothing waits for its answer.
        lock_default_keyring()
        shots = len(scratch.records("card-shown"))
        drop_shot(scratch.inbox, "Screenshot before quitting")
        check("its card comes", lambda: len(scratch.records("card-shown")) == shots + 1, 20)
        dashed = wait_for("the dashed Link chip", lambda: next(
            (c for c in find_all(app, pyatspi.ROLE_PUSH_BUTTON, "Link") if text(c) == "Keyring locked"), None), 20)
        dashed.queryAction().doAction(0)
        check("the keyring asks to be unlocked once more", lambda: calls.prompts() == asked + 3 and prompter(), 30)
        scratch.process.terminate()
        check("Vantrel quits while the keyring asks", lambda: scratch.process.poll() is not None, 10)
        press_in_prompt("Cancel")
    finally:
        scratch.stop(30)
        calls.stop()
    outcome = check.outcome()
    if outcome:
        print("keyring calls: %s" % calls.summary())
    if outcome == 0:
        scratch.remove()
    else:
        print("kept: " + scratch.scratch)
    return outcome


if __name__ == "__main__":
    sys.exit(main())
