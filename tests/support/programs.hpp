#pragma once
// Where this build put the programs that the end-to-end tests start, and the script that
// gives a command its own Secret Service. The paths are written by CMake into a generated
// source file of the end-to-end support library rather than onto the compile commands, so
// that no other object depends on where the checkout or the build folder lies (and the
// compiler cache serves them to every clone).

namespace tidewell::testing {

// Absolute paths: the built tidewell; tidewell-testing, the same program with the test-only
// settings compiled in; tidewell-sandbox; tests/support/with-keyring.sh of the source tree.
extern const char* const kTidewellBinary;
extern const char* const kTidewellTestingBinary;
extern const char* const kSandboxBinary;
extern const char* const kWithKeyringScript;

// The tidewell the tests start, and its test build: this build's own, or, when
// TIDEWELL_E2E_PROGRAMS names a folder (runner.hpp), the tidewell.exe and tidewell-testing.exe
// in it (or the tidewell and tidewell-testing, for another build for this system).
// The pointers stay valid to the end of the process. Throws std::runtime_error when the folder
// holds no such program.
const char* tidewell_binary();
const char* tidewell_testing_binary();

}  // namespace tidewell::testing

// The names the tests use for them.
#define TIDEWELL_BINARY (::tidewell::testing::tidewell_binary())
#define TIDEWELL_TESTING_BINARY (::tidewell::testing::tidewell_testing_binary())
#define TIDEWELL_SANDBOX_BINARY (::tidewell::testing::kSandboxBinary)
