// Narrow (char) strings name files in UTF-8 on every platform, as the program's code assumes:
// on Linux the names are bytes as they are; on Windows the program's manifest
// (packaging/windows/tidewell.manifest, built into every .exe) makes UTF-8 the process's code
// page, which the C runtime's narrow calls follow. Without it they would read the names as
// windows-1252, and a non-ASCII name would be another file.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "temp_dir.hpp"

namespace tidewell {
namespace {

TEST(NarrowNames, NameTheFileTheirUtf8Spells) {
  tidewell::testing::TempDir dir;
  const std::string name = "caf\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC";  // café-日本
  const std::u8string wide_name = u8"caf\u00E9-\u65E5\u672C";
  const std::string narrow_path = dir.path().string() + "/" + name;

  std::FILE* file = std::fopen(narrow_path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_GE(std::fputs("written", file), 0);
  std::fclose(file);

  EXPECT_TRUE(std::filesystem::exists(dir.path() / std::filesystem::path(wide_name)));
  std::ifstream in(narrow_path, std::ios::binary);
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "written");
}

}  // namespace
}  // namespace tidewell
