/*
 * Backs the fuzz targets that need silent loggers or a real file: the first call that needs the
 * scratch directory makes it, and later calls in the process write into the same one.
 */
#include "support.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "lib/log.hpp"

namespace tidewell::fuzz {
namespace fs = std::filesystem;

void quiet_logs() { log::setup(std::string("off"), log::Colour::Never); }

const fs::path& scratch_dir() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "tidewell-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(scratch_dir(), ec);
    });
    return fs::path(pattern);
  }();
  return dir;
}

fs::path write_scratch(std::string_view name, std::string_view content) {
  fs::path path = scratch_dir() / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closing flushes the stream's buffer, so the check below also sees a write that fails only
  // then.
  out.close();
  if (!out) {
    std::perror(path.c_str());
    std::abort();
  }
  return path;
}

}  // namespace tidewell::fuzz
