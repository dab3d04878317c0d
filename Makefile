# The two commands of the README: `make run` and `make test`. Each does all set-up.
BUILD := build
NPROC := $(shell nproc 2>/dev/null || echo 2)

.PHONY: deps configure build run test bench package clean

deps:
	bash scripts/deps
	bash scripts/peers

configure: deps
	cmake --preset default

build: configure
	cmake --build --preset default -j $(NPROC)

run: build
	bash scripts/run $(ARGS)

test: build
	ctest --preset default -j $(NPROC)

bench: build
	bash bench/run

# The release archive build/package/Vantrel-<version>.tar.xz; FEED_URL and PUBLIC_KEY go into its
# Info.json (scripts/release signs it and writes the feed item).
FEED_URL ?= https://vantrel.orvane.com/updates/feed.xml
PUBLIC_KEY ?=
package: build
	bash scripts/package --feed "$(FEED_URL)" $(if $(PUBLIC_KEY),--public-key "$(PUBLIC_KEY)")

clean:
	rm -rf $(BUILD)
