# The README's entry points. `make test` and `make demo` work on a fresh Debian machine.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build programs test run demo bench package clean

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

run: build
	$(BUILD)/tidewell

# The program and the sandbox only; the tests are not needed for these.
programs: configure
	cmake --build $(BUILD) -j $(JOBS) --target tidewell tidewell-sandbox

demo: programs
	BUILD=$(BUILD) scripts/demo

bench: programs
	BUILD=$(BUILD) bench/run

package: programs
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD)
