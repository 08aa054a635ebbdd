#pragma once
// Who may use a file, as a test stages it and checks it on either system: on POSIX through the
// mode bits, on Windows through the DACL (windows_security.hpp). A test of a rule that holds on
// both (what the program creates is the user's alone) is written once with these.

#include <gtest/gtest.h>

#include <filesystem>

namespace tidewell::testing {

// Success when only the user may use the file `path`: on POSIX its mode is 0600; on Windows
// its DACL names the user, SYSTEM and Administrators alone, and the user may write.
::testing::AssertionResult owner_only(const std::filesystem::path& path);

// What open_to_others() grants every other account.
enum class Others { MayRead, MayWrite };

// Lets every other account read `path`, or read and write it, beside what it allowed before:
// on POSIX the group's and others' mode bits, on Windows an allow entry for Everyone. A
// failure fails the test.
void open_to_others(const std::filesystem::path& path, Others others);

}  // namespace tidewell::testing
