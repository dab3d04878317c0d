#!/usr/bin/python3
"""The release bundle as a person installs it: the archive that `make package` makes is unpacked
into a fresh folder and that copy is started there, with a private home, keyring and folders, under
a virtual X display. A picture, an MP4 recording and a PDF go through it to the Link bucket (the
local S3 test peer, its secret read from the keyring), and the PDF's words are copied with the
card's Copy Text, driven through AT-SPI. Run in a desktop session (a virtual X display, a window
manager, a tray and a private D-Bus session with an unlocked keyring):

    scripts/desktop-session --private-home -- tests/atspi/release_bundle.py \\
        build/bundle/Vantrel-1.0.0.tar.xz  (made by: cmake --build build --target bundle)
"""
import os
import subprocess
import sys

import pyatspi

import atspi_support
from atspi_support import Checks, PrivateHome, application, find_where, start_accessibility_bus, write_png

DEADLINE = 60.0

# What the application starts or opens from its own folder.
PROGRAMS = ["vantrel", "vantrel-ocr", "vantrel-media", "vantrel-feed", "vantrel-screencapture"]
MODULES = ["libvantrel-keyring.so", "libvantrel-tesseract.so", "vantrel-pdf.so"]

ACCESS_KEY = "AKIDVANTREL"
SECRET = "wJalr/K7MDENG+bPxRfiCY~EXAMPLE"
WORDS = "Bundle words read"


def wait_for(what, condition, deadline=DEADLINE):
    return atspi_support.wait_for(what, condition, deadline)


def write_pdf(path, words):
    """A one-page PDF (600 x 200 points) with `words` in large Helvetica, written by hand."""
    content = ("BT /F1 40 Tf 30 90 Td (%s) Tj ET" % words).encode()
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 200] /Contents 4 0 R "
        b"/Resources << /Font << /F1 5 0 R >> >> >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ]
    out = b"%PDF-1.4\n"
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    with open(path, "wb") as f:
        f.write(out)


def write_mp4(path):
    """A one-second MP4 recording of a test pattern."""
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=10",
                    "-t", "1", "-c:v", "mpeg4", "-f", "mp4", path], check=True)


def arrive(inbox, name, write):
    """A shot lands in the inbox the way a screenshot tool writes it: whole, under its name."""
    path = os.path.join(inbox, name)
    write(path + ".part")
    os.rename(path + ".part", path)


def showing_button(root, prefix):
    return find_where(root, lambda a: a.getRole() == pyatspi.ROLE_PUSH_BUTTON and a.name.startswith(prefix)
                      and a.getState().contains(pyatspi.STATE_SHOWING))


def press(root, prefix):
    button = wait_for("the button " + prefix, lambda: showing_button(root, prefix))
    atspi_support.act(button, "Press")


def clipboard_text():
    got = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"],
                         capture_output=True, text=True, timeout=10)
    return got.stdout if got.returncode == 0 else ""


def main():
    archive = sys.argv[1]
    start_accessibility_bus()
    check = Checks(DEADLINE)
    peer = os.environ.get("VANTREL_S3PEER", "")
    with open(os.path.join(peer, "port")) as f:
        endpoint = "http://127.0.0.1:%s" % f.read().strip()

    home = PrivateHome("vantrel-bundle-", {
        "hasSeenWelcome": True, "cardSeconds": 60,
        "destinations": {"clipboard": {"onByDefault": True, "album": ""},
                         "photos": {"onByDefault": False, "album": "Mac Screenshots"},
                         "link": {"onByDefault": True, "album": ""}},
        "link": {"endpoint": endpoint, "bucket": "shots", "region": "us-east-1", "accessKeyID": ACCESS_KEY,
                 "publicBaseURL": endpoint + "/shots", "prefix": "bundle"}})
    # Unpacked as the bundle's README says, into a folder of the person's own.
    applications = os.path.join(home.home, "Applications")
    os.makedirs(applications)
    subprocess.run(["tar", "-xf", archive, "-C", applications], check=True)
    bundle = os.path.join(applications, "Vantrel")
    for name in PROGRAMS:
        check("the bundle holds the program " + name,
              lambda name=name: os.access(os.path.join(bundle, name), os.X_OK), 1)
    for name in MODULES:
        check("the bundle holds the module " + name, lambda name=name: os.path.isfile(os.path.join(bundle, name)), 1)

    # The Link secret in the keyring, where the settings window puts it.
    subprocess.run(["secret-tool", "store", "--label=Vantrel Link", "service", "com.orvane.vantrel",
                    "account", "link-secret-access-key"], input=SECRET, text=True, check=True)

    # Nothing of the build tree may stand in for the bundle's own parts.
    home.env["PATH"] = "/usr/bin:/bin"
    home.env.pop("LD_LIBRARY_PATH", None)
    process = home.start(os.path.join(bundle, "vantrel"))
    try:
        app = application("Vantrel", DEADLINE)
        wait_for("the inbox watched", lambda: "inbox-watching" in home.events())

        # The shots arrive one after another, so the Shot Log's lines come in their order.
        def logged(index):
            log = home.shot_log()
            return log[index] if len(log) > index else {}

        def linked(index):
            return any(d.get("kind") == "link" and d.get("ok") for d in logged(index).get("deliveries", []))

        # A picture.
        arrive(home.inbox, "Screenshot picture.png", write_png)
        check("the picture's card shows", lambda: len(home.records("card-shown")) == 1)
        press(app, "Send Now")
        check("the picture reaches the bucket", lambda: linked(0))

        # A PDF, its words copied with Copy Text: the PDF module draws it, Tesseract reads it.
        arrive(home.inbox, "Screenshot words.pdf", lambda p: write_pdf(p, WORDS))
        check("the PDF's card shows", lambda: len(home.records("card-shown")) == 2)
        press(app, "Copy Text")
        check("Copy Text copies the PDF's words", lambda: "words read" in clipboard_text().lower())
        check("the reading is recorded", lambda: home.records("copy-text"))
        press(app, "Send Now")
        check("the PDF reaches the bucket", lambda: linked(1))
        check("the PDF was measured (its first page read)",
              lambda: logged(1).get("pixelWidth", 0) > 0)
        check("the PDF's words count as copied",
              lambda: logged(1).get("textCopied") is True)

        # A recording: measured by the recording reader.
        arrive(home.inbox, "Screen Recording clip.mp4", write_mp4)
        check("the recording's card shows", lambda: len(home.records("card-shown")) == 3)
        press(app, "Send Now")
        check("the recording reaches the bucket", lambda: linked(2))
        check("the recording was measured",
              lambda: logged(2).get("isMovie") is True and logged(2).get("duration", 0) > 0.5)
        check("the inbox is empty", lambda: not os.listdir(home.inbox))
        check("no Link delivery failed for want of the secret",
              lambda: not any(d.get("kind") == "link" and not d.get("ok")
                              for e in home.shot_log() for d in e.get("deliveries", [])), 1)

        # The modules came from the bundle's own folder.
        with open("/proc/%d/maps" % process.pid) as f:
            maps = f.read()
        for name in MODULES:
            check(name + " was opened from the bundle", lambda name=name: os.path.join(bundle, name) in maps, 1)
    finally:
        home.stop()
        if check.failures:
            for line in home.records():
                print(line)
        home.remove()
    return check.outcome()


if __name__ == "__main__":
    sys.exit(main())
