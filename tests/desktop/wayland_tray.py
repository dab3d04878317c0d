"""Vantrel's tray menu in a headless KDE Wayland session (tests/support/with-wayland kde), with a
StatusNotifierItem watcher and host played by this test on the session bus: the item registers
itself, and each Activate and ContextMenu the host sends with a point of the screen opens the menu
at that point, also while the pointer rests over a native Wayland window, six times in a row. The
argument is the vantrel program."""
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile

import wlrig

WATCHER = "org.kde.StatusNotifierWatcher"


def watcher():
    """The stand-in watcher with a host registered: prints "ready", then "item <service>" for each
    item that registers."""
    from gi.repository import Gio, GLib

    info = Gio.DBusNodeInfo.new_for_xml("""<node><interface name='org.kde.StatusNotifierWatcher'>
        <method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>
        <method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>
        <property name='RegisteredStatusNotifierItems' type='as' access='read'/>
        <property name='IsStatusNotifierHostRegistered' type='b' access='read'/>
        <property name='ProtocolVersion' type='i' access='read'/>
        <signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>
        </interface></node>""").interfaces[0]
    items = []
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def call(_connection, sender, _path, _interface, method, parameters, invocation):
        if method == "RegisterStatusNotifierItem":
            service = parameters.unpack()[0]
            if not service.startswith("/"):
                items.append(service)
                print("item " + service, flush=True)
        invocation.return_value(None)

    def get(_connection, _sender, _path, _interface, name):
        return {"RegisteredStatusNotifierItems": GLib.Variant("as", items),
                "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
                "ProtocolVersion": GLib.Variant("i", 0)}[name]
    bus.register_object("/StatusNotifierWatcher", info, call, get, None)
    Gio.bus_own_name_on_connection(bus, WATCHER, Gio.BusNameOwnerFlags.NONE,
                                   lambda *_: print("ready", flush=True), None)
    GLib.MainLoop().run()


def read_line(process, deadline=wlrig.DEADLINE):
    if not select.select([process.stdout], [], [], deadline)[0]:
        raise TimeoutError("the stand-in watcher said nothing")
    return process.stdout.readline().strip()


def menus():
    """The viewable override-redirect windows of the X display (the application's menus), as
    (x, y, width, height)."""
    found = []
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
    for line in tree.splitlines():
        words = line.split()
        if not words or not words[0].startswith("0x"):
            continue
        info = subprocess.run(["xwininfo", "-id", words[0]], capture_output=True, text=True).stdout
        if "IsViewable" not in info or "Override Redirect State: yes" not in info:
            continue
        values = {}
        for row in info.splitlines():
            if ":" in row:
                key, _, value = row.strip().partition(":")
                values[key] = value.strip()
        try:
            box = tuple(int(values[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))
        except (KeyError, ValueError):
            continue
        if box[2] > 100 and box[3] > 100:
            found.append(box)
    return found


def main():
    if sys.argv[1:] == ["watcher"]:
        watcher()
        return 0
    program = sys.argv[1]
    scratch = tempfile.mkdtemp(prefix="vantrel-tray-")
    stand_in = subprocess.Popen([sys.executable, os.path.abspath(__file__), "watcher"], stdout=subprocess.PIPE, text=True)
    app = None
    failures = []
    try:
        assert read_line(stand_in) == "ready"
        support = os.path.join(scratch, "support")
        for folder in ("support", "inbox", "prefs"):
            os.makedirs(os.path.join(scratch, folder))
        with open(os.path.join(support, "settings.json"), "w") as f:
            json.dump({"hasSeenWelcome": True}, f)
        env = dict(os.environ, VANTREL_SUPPORT_DIR=support, VANTREL_INBOX_DIR=os.path.join(scratch, "inbox"),
                   VANTREL_PREFS_DIR=os.path.join(scratch, "prefs"))
        env.pop("QT_QPA_PLATFORM", None)
        app = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        line = read_line(stand_in, 60)
        assert line.startswith("item "), line
        service = line.split(" ", 1)[1]
        print("ok   the item registered as " + service)
        with wlrig.Rig() as rig:
            rig.text_window("Typing")
            rig.move(100, 100)  # the pointer rests over the native window
            points = [(300, 100), (700, 150), (800, 120), (200, 200), (600, 80), (780, 220)]
            for n, (x, y) in enumerate(points):
                method = "Activate" if n % 2 == 0 else "ContextMenu"
                subprocess.run(["gdbus", "call", "--session", "--dest", service, "--object-path", "/StatusNotifierItem",
                                "--method", "org.kde.StatusNotifierItem." + method, str(x), str(y)],
                               check=True, stdout=subprocess.DEVNULL)
                try:
                    box = wlrig.wait_for("the menu at %d,%d" % (x, y), lambda: next(
                        (b for b in menus() if abs(b[0] - x) <= 2 and abs(b[1] - y) <= 2), None), 15)
                    print("ok   %s(%d, %d) opens the menu there: %s" % (method, x, y, box))
                except TimeoutError:
                    print("FAIL %s(%d, %d) opens the menu there; menus now: %s" % (method, x, y, menus()))
                    failures.append("%s(%d, %d)" % (method, x, y))
    finally:
        for process in (app, stand_in):
            if process is not None and process.poll() is None:
                process.terminate()
                try:
                    process.wait(15)
                except subprocess.TimeoutExpired:
                    process.kill()
        shutil.rmtree(scratch, ignore_errors=True)
    if failures:
        print("failed: " + ", ".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
