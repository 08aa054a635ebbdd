// The session's files on POSIX systems: what it creates (the cookie file, the token, the
// account record) is mode 0600 whatever mode the file had before, and a link planted at the
// token's name is replaced, never written through. The Windows counterparts (DACLs) are in
// session_windows_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "service/session.hpp"
#include "session_test.hpp"
#include "store/account.hpp"

namespace tidewell::service {
namespace {

namespace fs = std::filesystem;

using testing::SessionTest;

constexpr fs::perms kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;

fs::perms mode_of(const fs::path& file) { return fs::symlink_status(file).permissions() & fs::perms::mask; }

TEST_F(SessionTest, TheFilesItCreatesAreOwnerOnly) {
  std::unique_ptr<Session> client = create();
  EXPECT_EQ(mode_of(dir_.path() / "cookies.json"), kOwnerOnly);
  client->write_token_file(kToken);
  EXPECT_EQ(mode_of(dir_.path() / "bearer.token"), kOwnerOnly);
  EXPECT_EQ(mode_of(dir_.path() / "account.json"), kOwnerOnly);
}

// After a session set aside (another account's record, none, a damaged one), the record the
// sign-in writes for this account is owner only too, whatever mode the one before had.
TEST_F(SessionTest, TheAccountRecordWrittenAfterASessionSetAsideIsOwnerOnly) {
  const std::optional<std::string> records[] = {
      R"({"service_origin":"https://127.0.0.1:9","identity_origin":"https://127.0.0.1:2","username":"elder","since":7})",
      std::nullopt,
      "not JSON",
  };
  for (const std::optional<std::string>& record : records) {
    SCOPED_TRACE(record.value_or("(none)"));
    fs::remove_all(dir_.path());
    fs::create_directory(dir_.path());
    dir_.write("bearer.token", kToken);
    dir_.write("cookies.json", "");
    if (record) fs::permissions(dir_.write("account.json", *record), fs::perms::owner_all | fs::perms::others_all);
    std::unique_ptr<Session> session = create();
    ASSERT_FALSE(session->held_token().has_value());
    session->write_token_file(kToken);
    ASSERT_EQ(account::read(*work_).status, account::Reading::Status::Read);
    EXPECT_EQ(mode_of(dir_.path() / "account.json"), kOwnerOnly);
  }
}

TEST_F(SessionTest, WritesTheTokenFileOwnerOnly) {
  std::unique_ptr<Session> client = create();
  fs::path token = dir_.write("bearer.token", "an older and longer token text");
  fs::permissions(token, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  client->write_token_file(kToken);
  EXPECT_EQ(dir_.read("bearer.token"), kToken);
  EXPECT_EQ(mode_of(token), kOwnerOnly);

  // A symlink planted at the token's name is replaced, never written through.
  fs::path outside = dir_.write("outside/precious", "keep me");
  fs::remove(token);
  fs::create_symlink(outside, token);
  client->write_token_file(kToken);
  EXPECT_EQ(dir_.read("outside/precious"), "keep me");
  EXPECT_FALSE(fs::is_symlink(token));
  EXPECT_EQ(dir_.read("bearer.token"), kToken);
  EXPECT_EQ(mode_of(token), kOwnerOnly);
}

}  // namespace
}  // namespace tidewell::service
