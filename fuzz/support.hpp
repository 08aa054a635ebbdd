#pragma once
// What the fuzz targets share: silenced loggers, a scratch directory of the process for the
// readers that take a file, and the input as text.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tidewell::fuzz {

// Turns every logger off, so that a run prints nothing but libFuzzer's own lines.
void quiet_logs();

// A fresh directory of this process, created on first use and removed at exit.
const std::filesystem::path& scratch_dir();

// Replaces the file `name` in scratch_dir() with `content`; returns its path. Aborts when the
// file cannot be written (that is a fault of the machine, not of the input).
std::filesystem::path write_scratch(std::string_view name, std::string_view content);

// The fuzzer's input as a string view.
inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace tidewell::fuzz
