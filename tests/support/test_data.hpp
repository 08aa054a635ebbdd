#pragma once
// Where the tests find the public test data kept in the repository (tests/data/, each set
// with its licence and provenance). The folder's path is written by CMake into a generated
// source file of the support library rather than onto the compile commands, so that no
// object but that one depends on where the checkout lies.

#include <filesystem>
#include <string_view>

namespace tidewell::testing {

// The path of `relative` below tests/data/ of the source tree this build was configured
// from, e.g. test_data("whatwg-encoding/encodings.json"). Does not check that it exists.
std::filesystem::path test_data(std::string_view relative);

}  // namespace tidewell::testing
