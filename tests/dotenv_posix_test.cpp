// The .env rules of POSIX systems: the file created with mode 0600 and no link written
// through; a FIFO or a link named .env stops the search; a file others may write to by its
// mode, or of another owner, is refused with the command that mends it. The Windows
// counterparts (DACLs) are in dotenv_windows_test.cpp.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "dotenv_load_test.hpp"
#include "lib/dotenv.hpp"
#include "lib/error.hpp"
#include "sys/files.hpp"

namespace tidewell::dotenv {
namespace {

using DotenvLoad = testing::DotenvLoadTest;

// The file it creates is the user's alone, and a link in its place is not written through.
TEST_F(DotenvLoad, AppendCreatesAnOwnerOnlyFileAndFollowsNoLink) {
  const std::filesystem::path file = dir_.path() / ".env";
  const mode_t old_mask = ::umask(022);
  append(file, "TIDEWELL_T_A", "x");
  ::umask(old_mask);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  const std::filesystem::path elsewhere = dir_.write("elsewhere", "");
  std::filesystem::remove(file);
  std::filesystem::create_symlink(elsewhere, file);
  EXPECT_THROW(append(file, "TIDEWELL_T_A", "x"), Error);
  EXPECT_EQ(dir_.read("elsewhere"), "");
}

// A FIFO or a link named .env stops the search as a file does (a folder does not).
TEST_F(DotenvLoad, FindStopsAtAFifoOrALink) {
  const std::filesystem::path below = dir_.path() / "a" / "b";
  std::filesystem::create_directories(below / ".env");
  dir_.write(".env", "TIDEWELL_T_A=top\n");
  ASSERT_EQ(::mkfifo((dir_.path() / "a" / ".env").c_str(), 0600), 0);
  EXPECT_EQ(find(below), dir_.path() / "a" / ".env");
  std::filesystem::remove(dir_.path() / "a" / ".env");
  std::filesystem::create_symlink("/dev/null", dir_.path() / "a" / ".env");
  EXPECT_EQ(find(below), dir_.path() / "a" / ".env");
}

// Settings that can send the sign-in elsewhere are not taken from a file someone else controls.
TEST_F(DotenvLoad, FilesOthersOwnOrMayWriteAreNotLoaded) {
  const std::filesystem::path file = dir_.path() / ".env";
  const std::string others_write = "Could not use " + files::quoted(file) +
                                   ": other users may write to it; its settings are ignored (fix: chmod go-w " +
                                   files::quoted(file) + ")\n";
  dir_.write(".env", "TIDEWELL_T_A=planted\n");
  std::filesystem::permissions(file, std::filesystem::perms::others_write, std::filesystem::perm_options::add);
  std::ostringstream warnings;
  load(dir_.path(), warnings, env_);
  EXPECT_EQ(get("TIDEWELL_T_A"), "<unset>");
  EXPECT_EQ(warnings.str(), others_write);

  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  if (geteuid() != 0) GTEST_SKIP() << "giving the file to another user or group needs root";
  // Group-writable with a group that is not the user's own.
  ASSERT_EQ(chown(file.c_str(), 0, 65534), 0);
  std::filesystem::permissions(file, std::filesystem::perms::group_write, std::filesystem::perm_options::add);
  std::ostringstream group;
  load(dir_.path(), group, env_);
  EXPECT_EQ(get("TIDEWELL_T_A"), "<unset>");
  EXPECT_EQ(group.str(), others_write);

  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
  std::ostringstream owned;
  load(dir_.path(), owned, env_);
  EXPECT_EQ(get("TIDEWELL_T_A"), "<unset>");
  EXPECT_EQ(owned.str(), "Could not use " + files::quoted(file) +
                             ": it is owned by another user; its settings are ignored (fix: check what it holds, "
                             "then take it over with sudo chown root " +
                             files::quoted(file) + ", or remove it)\n");
}

}  // namespace
}  // namespace tidewell::dotenv
