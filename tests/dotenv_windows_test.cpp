// The .env rules of Windows: the search stops at the root of a drive or of a share (the
// folder's parent there is the folder itself, where the search ends); the file created gets an
// owner-only DACL, and one whose DACL lets another account write is named with the command that
// mends it (the counterparts of dotenv_posix_test.cpp's modes). Under Wine, DACLs are kept beside the file:
// what is shown is the DACL the program sets and how it reads one, not that Windows enforces
// it; and no link can be made there, so a link at .env is shown on POSIX alone.

#include "lib/dotenv.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <sstream>

#include "dotenv_load_test.hpp"
#include "sys/files.hpp"
#include "windows_security.hpp"

namespace tidewell::dotenv {
namespace {

using DotenvLoad = testing::DotenvLoadTest;

TEST(DotenvSearchOnWindows, StopsAtADriveOrAShareRoot) {
  for (const char* top : {"C:\\", "\\\\server\\share", "\\\\server\\share\\", "\\\\server"})
    EXPECT_TRUE(search_top(top)) << top;
  for (const char* below : {"C:\\Users", "C:\\Users\\o\\data", "\\\\server\\share\\folder", "\\\\server\\share\\a\\b"})
    EXPECT_FALSE(search_top(below)) << below;
  // The real search, from a drive's root (Wine's drive C: holds no .env).
  EXPECT_EQ(find("C:\\"), std::nullopt);
}

// The file it creates is the user's alone; the lines it appends later keep it so.
TEST_F(DotenvLoad, AppendCreatesAnOwnerOnlyFile) {
  const std::filesystem::path file = dir_.path() / ".env";
  append(file, "TIDEWELL_T_A", "x");
  EXPECT_TRUE(testing::windows::owner_only(file));
  append(file, "TIDEWELL_T_B", "y");
  EXPECT_TRUE(testing::windows::owner_only(file));
  EXPECT_EQ(dir_.read(".env"), "TIDEWELL_T_A=x\nTIDEWELL_T_B=y\n");
}

// A file another account may write to (AFileOthersMayWriteIsFoundButNotUsed) is named with
// the icacls command that takes the entry away.
TEST_F(DotenvLoad, FilesOthersMayWriteAreNotLoaded) {
  const std::filesystem::path file = dir_.write(".env", "TIDEWELL_T_A=planted\n");
  testing::windows::grant(file, L"S-1-1-0", FILE_GENERIC_WRITE);
  std::ostringstream warnings;
  const Loaded refused = load(dir_.path(), warnings, env_);
  EXPECT_FALSE(refused.used);
  EXPECT_EQ(get("TIDEWELL_T_A"), "<unset>");
  EXPECT_EQ(warnings.str(), "Could not use " + files::quoted(file) +
                                ": its access control list lets group Everyone write to it; its settings are ignored "
                                "(fix: icacls " +
                                files::quoted(file) + " /remove:g *S-1-1-0)\n");
}

}  // namespace
}  // namespace tidewell::dotenv
