# The README's entry points. `make test` and `make demo` work on a fresh Debian machine.
BUILD ?= build
JOBS ?= $(shell nproc)
# Tests run twice as many at a time as there are compile jobs: most of them wait on servers, child
# processes and time limits rather than compute (one test per core kept two cores less than half
# busy).
TEST_JOBS ?= $(shell echo $$((2 * $(JOBS))))

.PHONY: help deps configure build programs sandbox test run demo bench package clean sanitize fuzz portable \
	windows-configure windows test-windows windows-package

# The default target: what the others do.
help:
	@echo 'make demo       install dependencies, build, run report and average against a local sandbox'
	@echo 'make test       install dependencies, build, run every test'
	@echo 'make build      build the program, the sandbox and the tests (in BUILD, default build/)'
	@echo 'make programs   build only tidewell and tidewell-sandbox'
	@echo 'make run        build and start the menu'
	@echo 'make package    build the .deb'
	@echo 'make bench      run the benchmarks'
	@echo 'make sanitize   the tests again under AddressSanitizer and UndefinedBehaviorSanitizer'
	@echo 'make fuzz       run every fuzz target for FUZZ_SECONDS seconds'
	@echo 'make portable   check that nothing above the OS seams names an OS, and that it compiles for Windows'
	@echo 'make windows    the Windows cross build in WINDOWS_BUILD (default build-windows/): tidewell.exe and its unit tests'
	@echo 'make test-windows  the Windows unit tests and the end-to-end tests against tidewell.exe, under Wine'
	@echo 'make windows-package  the Windows zip and installer in WINDOWS_BUILD/packages/ (once tidewell.exe links)'
	@echo 'make deps       install the Debian packages (scripts/install-deps)'
	@echo 'make clean      remove the build folders'
	@echo 'Variables: BUILD, WINDOWS_BUILD, JOBS, TEST_JOBS, WERROR=ON, FUZZ_SECONDS. More: docs/building.md'

deps:
	scripts/install-deps

# WERROR=ON (CI) turns every compiler warning into an error.
WERROR ?= OFF

# The Linux build also lists its end-to-end tests once more, labelled wine, against the programs of
# the Windows build in WINDOWS_BUILD (`make test-windows` runs them; `make test` leaves them out).
configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIDEWELL_WERROR=$(WERROR) \
		-DTIDEWELL_WINDOWS_BUILD=$(abspath $(WINDOWS_BUILD))

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS) -LE wine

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

# The sandbox alone, for the sanitizer build, which starts this build's sandbox.
sandbox: configure
	cmake --build $(BUILD) -j $(JOBS) --target tidewell-sandbox

# The tests again, built with AddressSanitizer and UndefinedBehaviorSanitizer (g++), in their
# own build directory: the library, both programs and both test executables, at -O1 with line
# tables only (enough for the reports' stack traces); the end-to-end tests start the main
# build's sandbox, which shares no code with the program. Any finding stops the test that made
# it. gcc's -Wmaybe-uninitialized gives false alarms in <regex> and <functional> under
# -fsanitize=address, so it is off here.
SAN_BUILD ?= build-asan
SAN_ENV = ASAN_OPTIONS=halt_on_error=1:abort_on_error=0:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:print_stacktrace=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/sanitizers/lsan.supp:print_suppressions=0 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
sanitize: sandbox
	cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=g++ \
		-DTIDEWELL_SANITIZE=ON -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_CXX_FLAGS="-Wno-maybe-uninitialized" \
		-DTIDEWELL_SANDBOX=$(abspath $(BUILD))/sandbox/tidewell-sandbox
	$(SAN_ENV) cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && $(SAN_ENV) ctest --output-on-failure -j $(TEST_JOBS)

# Every libFuzzer target (fuzz/*_fuzz.cpp, built with clang) for FUZZ_SECONDS seconds each, JOBS
# of them at a time.
FUZZ_SECONDS ?= 60
fuzz: deps
	FUZZ_SECONDS=$(FUZZ_SECONDS) JOBS=$(JOBS) fuzz/run

# Nothing above the operating-system seams names an operating system, and it all compiles with
# the Windows cross compiler (scripts/check-portable).
portable: deps
	scripts/check-portable

# The Windows cross build (cmake/toolchain-mingw-w64.cmake): mingw-w64, linked statically, in
# its own folder: the library, the unit tests and $(WINDOWS_BUILD)/tidewell.exe (which
# cmake/Platform.cmake leaves unlinked, and configuring says so, while an operating-system seam
# has no Windows implementation). The tests run under
# Wine through scripts/wine-run, in a Wine prefix inside the build folder (independent of the
# home folder), which starts Wine's server and the prefix's first program with no pipe of ctest's
# open: otherwise Wine's helpers would inherit ctest's pipes and it would wait on them for ever.
WINDOWS_BUILD ?= build-windows
windows-configure: deps
	cmake -S . -B $(WINDOWS_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64.cmake \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIDEWELL_WERROR=$(WERROR)

windows: windows-configure
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)
	@test -f $(WINDOWS_BUILD)/tidewell.exe || echo "make windows: built the library and the unit tests;" \
		"tidewell.exe is not linked until every seam has its Windows implementation (cmake/Platform.cmake)"

# The unit tests under Wine; then the Linux build's end-to-end tests against tidewell.exe under
# Wine (label wine; tests/CMakeLists.txt lists those that do not run there, each with the
# reason), among them the report it writes against the sandbox, the Linux program's byte for
# byte. The Linux build is configured after the Windows one is built, as it lists the wine
# tests only once tidewell.exe is there.
test-windows: windows
	$(MAKE) build
	cd $(WINDOWS_BUILD) && ctest --output-on-failure -j $(TEST_JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS) -L wine

# The Windows packages (cmake/WindowsPackage.cmake): $(WINDOWS_BUILD)/packages/ gets
# tidewell-<version>-windows-x64.zip (tidewell.exe, README.md, copyright.txt) and
# tidewell-<version>-windows-x64-setup.exe, a per-user NSIS installer that puts tidewell on the
# user's Path (/S: silently) and registers its uninstaller.
windows-package: windows
	cmake --build $(WINDOWS_BUILD) -j $(JOBS) --target windows-package

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(WINDOWS_BUILD) $${FUZZ_BUILD:-build-fuzz}
