// The .env search on Windows stops at the root of a drive or of a share: the folder's parent
// there is the folder itself, where the search ends.

#include "lib/dotenv.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace tidewell::dotenv {
namespace {

TEST(DotenvSearchOnWindows, StopsAtADriveOrAShareRoot) {
  for (const char* top : {"C:\\", "\\\\server\\share", "\\\\server\\share\\", "\\\\server"})
    EXPECT_TRUE(search_top(top)) << top;
  for (const char* below : {"C:\\Users", "C:\\Users\\o\\data", "\\\\server\\share\\folder", "\\\\server\\share\\a\\b"})
    EXPECT_FALSE(search_top(below)) << below;
  // The real search, from a drive's root (Wine's drive C: holds no .env).
  EXPECT_EQ(find("C:\\"), std::nullopt);
}

}  // namespace
}  // namespace tidewell::dotenv
