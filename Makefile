# The two commands of the README: `make run` and `make test`. Each does all set-up.
BUILD := build
NPROC := $(shell nproc 2>/dev/null || echo 2)

.PHONY: deps configure build run test bench screenshots clean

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

# Draws the design kit's controls in light and dark into build/screenshots/.
screenshots: build
	cmake --build --preset default --target screenshots

clean:
	rm -rf $(BUILD)
