// The session's files on Windows, the counterparts of session_posix_test.cpp: what it creates
// (the cookie file, the token, the account record) gets an owner-only DACL, also where the file
// before it granted another account more. Under Wine, DACLs are kept beside the file: what is
// shown is the DACL the program sets, not that Windows enforces it; and no link can be made
// there, so a link planted at the token's name is shown on POSIX alone.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "service/session.hpp"
#include "session_test.hpp"
#include "store/account.hpp"
#include "windows_security.hpp"

namespace tidewell::service {
namespace {

namespace fs = std::filesystem;

using testing::SessionTest;
using testing::windows::owner_only;

TEST_F(SessionTest, TheFilesItCreatesAreOwnerOnly) {
  std::unique_ptr<Session> client = create();
  EXPECT_TRUE(owner_only(dir_.path() / "cookies.json"));
  client->write_token_file(kToken);
  EXPECT_TRUE(owner_only(dir_.path() / "bearer.token"));
  EXPECT_TRUE(owner_only(dir_.path() / "account.json"));
}

// After a session set aside (another account's record, none, a damaged one), the record the
// sign-in writes for this account is owner only too, whatever the one before granted.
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
    if (record) testing::windows::grant(dir_.write("account.json", *record), L"S-1-1-0", FILE_GENERIC_READ);
    std::unique_ptr<Session> session = create();
    ASSERT_FALSE(session->held_token().has_value());
    session->write_token_file(kToken);
    ASSERT_EQ(account::read(*work_).status, account::Reading::Status::Read);
    EXPECT_TRUE(owner_only(dir_.path() / "account.json"));
  }
}

TEST_F(SessionTest, WritesTheTokenFileOwnerOnly) {
  std::unique_ptr<Session> client = create();
  const fs::path token = dir_.write("bearer.token", "an older and longer token text");
  testing::windows::grant(token, L"S-1-1-0", FILE_GENERIC_READ);
  ASSERT_FALSE(owner_only(token));
  client->write_token_file(kToken);
  EXPECT_EQ(dir_.read("bearer.token"), kToken);
  EXPECT_TRUE(owner_only(token));
}

}  // namespace
}  // namespace tidewell::service
