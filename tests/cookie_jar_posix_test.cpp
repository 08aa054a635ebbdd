// The jar file's mode bits: owner only (0600) on POSIX, whatever mode it had before.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "lib/cookie_jar.hpp"
#include "lib/error.hpp"
#include "sys/files.hpp"
#include "temp_dir.hpp"

namespace tidewell::cookie_jar {
namespace {

namespace fs = std::filesystem;

mode_t jar_mode_of(const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(stat(file.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// The jar file as the session keeps it: the jar's text through the atomic writer, owner only.
void save_jar(const CookieJar& jar, const testing::TempDir& dir, const std::string& name) {
  files::replace_whole(files::Folder::open(dir.path()), name, jar.to_text(), files::Access::OwnerOnly);
}

TEST(CookieJarFile, SavedFileIsOwnerOnlyEvenWhenItWasWider) {
  testing::TempDir dir;
  CookieJar jar;
  jar.store("https://example.com/", "a=1");

  save_jar(jar, dir, "fresh.json");
  EXPECT_EQ(jar_mode_of(dir.path() / "fresh.json"), 0600u);

  const fs::path wide = dir.write("wide.json", "old content\n");
  ASSERT_EQ(chmod(wide.c_str(), 0644), 0);
  save_jar(jar, dir, "wide.json");
  EXPECT_EQ(jar_mode_of(wide), 0600u);
  EXPECT_EQ(dir.read("wide.json").rfind(R"({"raw_cookie":"a=1",)", 0), 0u);

  // Nothing but the two jar files is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
  EXPECT_THROW(save_jar(jar, dir, "no-such-dir/cookies.json"), Error);
}

}  // namespace
}  // namespace tidewell::cookie_jar
