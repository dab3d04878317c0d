# The two commands of the README: `make run` and `make test`. Each does all set-up.
# scripts/build lets one build at a time use the build folder, so both may be started together.
BUILD := build
NPROC := $(shell nproc 2>/dev/null || echo 2)

.PHONY: deps configure build run test bench screenshots package session clean

deps:
	bash scripts/deps
	bash scripts/peers

configure: deps
	bash scripts/build --configure-only

build: deps
	bash scripts/build

# Only the programs that run: the application, its text reader and its capture tool.
run: deps
	bash scripts/build vantrel vantrel-ocr vantrel-screencapture
	bash scripts/run $(ARGS)

# A desktop session on a virtual display (window manager, tray, compositor, keyring, portal) to try
# Vantrel in: `make session CMD="make run"`; without CMD it prints how to reach it and waits.
# WAYLAND=gnome or WAYLAND=kde: a headless GNOME or KDE Wayland session with XWayland instead.
session: deps
	bash scripts/desktop-session $(if $(WAYLAND),--wayland $(WAYLAND)) $(CMD)

test: build
	ctest --preset default -j $(NPROC)

bench: build
	bash bench/run

# Draws the design kit's controls in light and dark into build/screenshots/.
screenshots: build
	cmake --build --preset default --target screenshots

# The release archive build/package/Vantrel-<version>.tar.xz; FEED_URL and PUBLIC_KEY go into its
# Info.json (scripts/release signs it and writes the feed item).
FEED_URL ?= https://vantrel.orvane.com/updates/feed.xml
PUBLIC_KEY ?=
package: build
	bash scripts/package --feed "$(FEED_URL)" $(if $(PUBLIC_KEY),--public-key "$(PUBLIC_KEY)")

clean:
	rm -rf $(BUILD)
