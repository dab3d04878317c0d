#!/usr/bin/python3
"""Scrolls every long page of the real application to its end, as a person would, and measures the
blank band below its last part on a screenshot of the screen: the settings pages, their help
sheets and the tour's steps, in the light and the dark look. The band must be the page's bottom
margin (no scrolling into empty page, no "More below" left at the end). Also: a page opens at its
top after another was scrolled, a card's chip of a destination that is not set up opens
Destinations at that destination, the Shot Log's list fills its page, and Ctrl+W closes Settings,
the tour and the report window. Run inside the desktop session:

    scripts/desktop-session -- tests/atspi/page_ends.py build/bin/vantrel
"""
import datetime
import os
import subprocess
import sys

import pyatspi

from atspi_support import Checks, PrivateHome, Screenshot, application, extents, find, find_all, find_where, \
    scroll_to_end, showing, start_accessibility_bus, wait_for, write_png

# The surfaces behind the pages (the kit's paper and card tokens) in each look.
GROUND = {
    "light": {"paper": (0xF4, 0xF3, 0xF8), "card": (0xFF, 0xFF, 0xFF)},
    "dark": {"paper": (0x15, 0x12, 0x1F), "card": (0x1E, 0x1A, 0x2B)},
}
SETTINGS_PAGES = ["general", "capture", "destinations", "about"]
PICTURES = os.environ.get("VANTREL_PAGE_PICTURES")  # a folder to keep the screenshots in, if set


# The height of a page's top fade, rounded up: a section opened by a link stands just below it.
TOP_FADE = 51

def window_named(app, name):
    return next((w for w in app if w is not None and w.name == name and showing(w)), None)


def page_bar(root):
    """The vertical scroll bar of the page (the widest-reaching one on screen)."""
    bars = [b for b in find_all(root, pyatspi.ROLE_SCROLL_BAR) if showing(b)]
    bars = [b for b in bars if extents(b)[3] > extents(b)[2]]
    return max(bars, key=lambda b: extents(b)[3]) if bars else None


def value_of(bar):
    return bar.queryValue().currentValue


def band_at_end(bar, ground, label):
    """Scrolls `bar` to its end and measures, on a screenshot, the rows of the page's surface
    colour between the last drawn row of the content and the bottom of the view: the rows of the
    bar's height, from the scroll view's left edge to the bar."""
    scroll_to_end(bar)
    wait_for("the page at its end", lambda: value_of(bar) == bar.queryValue().maximumValue, 5)
    subprocess.run(["xdotool", "sleep", "0.4"], check=True)  # the fades' 0.15 s animation
    area = bar.parent
    while extents(area)[2] < 100:  # the bar's own container, then the scroll view
        area = area.parent
    x, y, w, h = extents(bar)
    left = extents(area)[0] + 4
    picture = Screenshot(os.path.join(PICTURES, label + ".ppm") if PICTURES else None)
    last = picture.last_row_unlike(left, x - 4, y, y + h, ground)
    return (y + h - 1 - last) if last is not None else h


def main():
    program = sys.argv[1]
    start_accessibility_bus()
    check = Checks(20)
    if PICTURES:
        os.makedirs(PICTURES, exist_ok=True)
    for look in ("light", "dark"):
        ground = GROUND[look]
        now = datetime.datetime.now(datetime.timezone.utc)
        # Catching paused for a day, so that the Capture page shows its paused row too and runs past
        # its window where this display's screenshot keys take nothing Vantrel sees (the page then
        # offers no recordings row).
        until = (now + datetime.timedelta(days=1)).strftime("%Y-%m-%dT%H:%M:%SZ")
        scratch = PrivateHome("vantrel-page-ends-", {"hasSeenWelcome": True, "appearance": look,
                                                    "logLock": {"askToUnlock": False}, "pausedUntil": until})
        # A Shot Log of a few shots, so its page has a list.
        with open(os.path.join(scratch.support, "shots.jsonl"), "w") as log:
            for i in range(3):
                at = (now - datetime.timedelta(minutes=5 * i)).strftime("%Y-%m-%dT%H:%M:%SZ")
                log.write('{"id":"shot-%d","capturedAt":"%s","routedAt":"%s","pixelWidth":40,"pixelHeight":30,'
                          '"bytes":1200,"dismissed":false,"deliveries":[{"kind":"clipboard","ok":true}]}\n'
                          % (i, at, at))
        scratch.start(program)
        try:
            wait_for("Vantrel watching its inbox", lambda: "inbox-watching" in scratch.events(), 60)
            app = application("Vantrel", matches=lambda a: (a.name or "").lower() == "vantrel")

            def open_link(address):
                subprocess.run([program, address], env=scratch.env, check=True, timeout=30)

            # The settings pages, each opened after the one before was scrolled to its end.
            for page in SETTINGS_PAGES:
                open_link("vantrel://settings/" + page)
                window = wait_for("the settings window", lambda: window_named(app, "Vantrel Settings"))
                title = page.capitalize()
                wait_for("the page " + title, lambda: find_where(
                    window, lambda a: a.description == "Page title" and a.name == title))
                bar = wait_for("the page's scroll bar", lambda: page_bar(window))
                check("%s: %s opens at its top" % (look, title), lambda: value_of(bar) == 0)
                band = band_at_end(bar, ground["paper"], "%s-%s" % (look, page))
                check("%s: %s ends 26 px below its last card (band %d)" % (look, title, band),
                      lambda: 20 <= band <= 30)

                # Its help sheet, scrolled to its end as well.
                help_link = find(window, "How this page works")
                help_link.queryAction().doAction(0)
                done = wait_for("the help sheet", lambda: find(app, "Done", pyatspi.ROLE_PUSH_BUTTON))
                sheet = done.parent
                while sheet is not None and sheet.getRole() not in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_FRAME):
                    sheet = sheet.parent
                sheet_bar = page_bar(sheet)
                value = sheet_bar.queryValue() if sheet_bar else None
                if value and value.maximumValue > 0:
                    band = band_at_end(sheet_bar, ground["card"], "%s-%s-help" % (look, page))
                    check("%s: the help of %s ends 22 px below its text (band %d)" % (look, title, band),
                          lambda: 16 <= band <= 26)
                done.queryAction().doAction(0)
                wait_for("the help sheet gone", lambda: not find(app, "Done", pyatspi.ROLE_PUSH_BUTTON), 10)

            # A link back to General after About was scrolled: General at its top.
            open_link("vantrel://settings/general")
            window = window_named(app, "Vantrel Settings")
            bar = page_bar(window)
            check("%s: General opens at its top after About was scrolled" % look, lambda: value_of(bar) == 0)

            # The Shot Log: its list fills the page down to the page's bottom margin.
            open_link("vantrel://settings/log")
            shot_list = wait_for("the Shot Log's list", lambda: find_where(
                window, lambda a: a.name == "Shot Log" and a.getRole() == pyatspi.ROLE_LIST and showing(a)))
            # The page (the title's column) fills the view, as it has nothing to scroll.
            title = find_where(window, lambda a: a.description == "Page title" and a.name == "Shot Log")
            view = extents(title.parent)
            check("%s: the Shot Log's list reaches the bottom of the page" % look,
                  lambda: abs((extents(shot_list)[1] + extents(shot_list)[3]) - (view[1] + view[3] - 26)) <= 2)
            if PICTURES:
                Screenshot(os.path.join(PICTURES, look + "-log.ppm"))

            # Ctrl+W closes the settings window.
            subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+w"], check=True)
            check("%s: Ctrl+W closes Settings" % look, lambda: window_named(app, "Vantrel Settings") is None)

            # The tour, each step scrolled to its end.
            for step in range(1, 6):
                subprocess.run([program, "--welcome", str(step)], env=scratch.env, check=True, timeout=30)
                tour = wait_for("the tour", lambda: window_named(app, "Welcome to Vantrel"))
                wait_for("step %d" % step, lambda: find_where(
                    tour, lambda a: a.name == "Step %d of 5" % step and showing(a)))
                bar = page_bar(tour)  # none while the step fits
                check("%s: tour step %d opens at its top" % (look, step), lambda: bar is None or value_of(bar) == 0)
                if bar is not None and bar.queryValue().maximumValue > 0:
                    band = band_at_end(bar, ground["paper"], "%s-tour-%d" % (look, step))
                    check("%s: tour step %d ends 16 px below its last part (band %d)" % (look, step, band),
                          lambda: 10 <= band <= 20)
            subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+w"], check=True)
            check("%s: Ctrl+W closes the tour" % look, lambda: window_named(app, "Welcome to Vantrel") is None)

            # The report window: Ctrl+W closes it too.
            subprocess.run([program, "--report"], env=scratch.env, check=True, timeout=30)
            wait_for("the report window", lambda: window_named(app, "Report a Problem"))
            subprocess.run(["xdotool", "sleep", "0.3", "key", "--clearmodifiers", "ctrl+w"], check=True)
            check("%s: Ctrl+W closes the report window" % look,
                  lambda: window_named(app, "Report a Problem") is None)

            # Last, as the card stays up: a shot, and on its card the chip of a destination that is
            # not set up opens Destinations at that destination.
            if look == "light":
                picture = os.path.join(scratch.inbox, "Screenshot chip.png")
                write_png(picture + ".part")
                os.rename(picture + ".part", picture)
                for name in ("Folder", "Link"):
                    chip = wait_for("the chip " + name, lambda: find_where(
                        app, lambda a: a.name == name and a.getRole() == pyatspi.ROLE_PUSH_BUTTON and showing(a)), 60)
                    chip.queryAction().doAction(0)
                    window = wait_for("the settings window", lambda: window_named(app, "Vantrel Settings"))
                    bar = wait_for("the Destinations page's scroll bar", lambda: page_bar(window))
                    card = wait_for("the card " + name, lambda: find_where(
                        window, lambda a: a.name == name and a.getRole() not in
                        (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_LABEL) and showing(a)))
                    # Its heading just below the page's top fade (51 px), not under it.
                    check("the chip %s opens Destinations at %s" % (name, name),
                          lambda: abs(extents(card)[1] - extents(bar)[1] - TOP_FADE) <= 2 or
                          value_of(bar) == bar.queryValue().maximumValue)
                    check("the %s card is on screen" % name,
                          lambda: extents(card)[1] < extents(bar)[1] + extents(bar)[3] - 40)
        finally:
            scratch.stop(30)
            scratch.remove()
    return check.outcome()


if __name__ == "__main__":
    sys.exit(main())
