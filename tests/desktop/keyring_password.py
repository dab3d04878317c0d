#!/usr/bin/python3
"""The locked login keyring of a desktop session (scripts/desktop-session --keyring locked) opens
with the password the script documents, as typed, and with nothing else.

    scripts/desktop-session --keyring locked -- tests/desktop/keyring_password.py
"""
import os
import sys

from gi.repository import Gio, GLib

PASSWORD = os.environ.get("VANTREL_SESSION_PASSWORD", "vantrel-test")
SERVICE = "/org/freedesktop/secrets"
LOGIN = "/org/freedesktop/secrets/collection/login"

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def call(path, interface, method, args, reply):
    return bus.call_sync("org.freedesktop.secrets", path, interface, method, args, GLib.VariantType(reply),
                         Gio.DBusCallFlags.NONE, 30000, None).unpack()


def locked():
    return call(LOGIN, "org.freedesktop.DBus.Properties", "Get",
                GLib.Variant("(ss)", ("org.freedesktop.Secret.Collection", "Locked")), "(v)")[0]


def unlock(session, password):
    """Gives the keyring a password as the unlock prompt would; true when it was taken."""
    secret = (session, b"", password.encode(), "text/plain")
    try:
        call(SERVICE, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
             GLib.Variant("(o(oayays))", (LOGIN, secret)), "()")
        return True
    except GLib.Error:
        return False


def main():
    failures = []
    if not locked():
        failures.append("the login keyring is not locked")
    session = call(SERVICE, "org.freedesktop.Secret.Service", "OpenSession",
                   GLib.Variant("(sv)", ("plain", GLib.Variant("s", ""))), "(vo)")[1]
    for password, opens in ((PASSWORD + "x", False), (PASSWORD, True)):
        taken = unlock(session, password)
        if taken != opens or locked() == opens:
            failures.append("the password %r %s the keyring" % (password, "did not open" if opens else "opened"))
    for failure in failures:
        print("FAILED: " + failure)
    print("ok" if not failures else "%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
