// The bridge's config file when the file system refuses a write part-way: RLIMIT_FSIZE with
// SIGXFSZ ignored, so that the write fails with EFBIG ("File too large").
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>

#include "bridge/config.hpp"
#include "failure.hpp"
#include "lib/error.hpp"
#include "config_test.hpp"
#include "sys/files.hpp"
#include "temp_dir.hpp"

namespace tidewell::velloc::config {
namespace {

using testing::config_sample;
using testing::kStoredConfig;

TEST(ConfigFile, FailedWriteLeavesTheOldFile) {
  testing::TempDir dir;
  dir.write("velloc_config.json", kStoredConfig);

  // The file system refuses the write part-way: at most 10 bytes per file.
  struct rlimit old_limit {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = 10;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string shown = testing::error_of([&] { config_sample().write_file(workspace::Workspace::open(dir.path())); });
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_NE(shown.find("Could not write \"velloc_config.json\""), std::string::npos) << shown;
  EXPECT_NE(shown.find("File too large"), std::string::npos) << shown;
  EXPECT_EQ(dir.read("velloc_config.json"), kStoredConfig);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// A working directory whose name is too long for the file system fails when it is opened, with
// the system's ENAMETOOLONG message (Windows gives its own for a path over its limit).
TEST(ConfigFile, LoadErrorsNameTheFileWhenTheFolderNameIsTooLong) {
  testing::TempDir dir;
  const std::string shown = testing::error_of([&] { workspace::Workspace::open(dir.path() / std::string(300, 'a')); });
  EXPECT_NE(shown.find("File name too long"), std::string::npos) << shown;
}

}  // namespace
}  // namespace tidewell::velloc::config
