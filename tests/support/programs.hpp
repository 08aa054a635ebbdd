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

}  // namespace tidewell::testing

// The names the tests use for them.
#define TIDEWELL_BINARY (::tidewell::testing::kTidewellBinary)
#define TIDEWELL_TESTING_BINARY (::tidewell::testing::kTidewellTestingBinary)
#define TIDEWELL_SANDBOX_BINARY (::tidewell::testing::kSandboxBinary)
