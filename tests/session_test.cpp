#include "service/session.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "lib/cookie_jar.hpp"
#include "lib/error.hpp"
#include "file_access.hpp"
#include "session_test.hpp"
#include "store/account.hpp"
#include "sys/files.hpp"

namespace tidewell::service {
namespace {

namespace fs = std::filesystem;

// What only POSIX has (a link planted at a file's name) is tested in session_posix_test.cpp.
using testing::Others;
using testing::owner_only;
using testing::SessionTest;

TEST_F(SessionTest, TheFilesItCreatesAreOwnerOnly) {
  std::unique_ptr<Session> client = create();
  EXPECT_TRUE(owner_only(dir_.path() / "cookies.json"));
  client->write_token_file(kToken);
  EXPECT_TRUE(owner_only(dir_.path() / "bearer.token"));
  EXPECT_TRUE(owner_only(dir_.path() / "account.json"));
}

// After a session set aside (another account's record, none, a damaged one), the record the
// sign-in writes for this account is owner only too, whatever the one before allowed others.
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
    if (record) testing::open_to_others(dir_.write("account.json", *record), Others::MayWrite);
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
  testing::open_to_others(token, Others::MayRead);
  ASSERT_FALSE(owner_only(token));
  client->write_token_file(kToken);
  EXPECT_EQ(dir_.read("bearer.token"), kToken);
  EXPECT_TRUE(owner_only(token));
}

TEST_F(SessionTest, WithoutStoredFilesStartsEmptyAndCreatesAnOwnerOnlyCookieFile) {
  std::unique_ptr<Session> client = create();
  EXPECT_FALSE(client->held_token().has_value());
  EXPECT_TRUE(client->jar().cookies().empty());
  EXPECT_EQ(client->origins().service, "https://127.0.0.1:1");
  EXPECT_NE(log_.text().find("INFO  tidewell::church] No bearer token saved\n"), std::string::npos) << log_.text();
  EXPECT_NE(log_.text().find("INFO  tidewell::church] No cookies saved\n"), std::string::npos) << log_.text();
  EXPECT_EQ(fs::file_size(dir_.path() / "cookies.json"), 0u);  // owner only: TheFilesItCreatesAreOwnerOnly
  EXPECT_FALSE(fs::exists(dir_.path() / "bearer.token"));
}

TEST_F(SessionTest, ReadsTheStoredTokenWholeAndUntrimmed) {
  dir_.write("bearer.token", kToken + "\n");
  record_account();
  dir_.write("cookies.json", "");
  std::unique_ptr<Session> client = create();
  ASSERT_TRUE(client->held_token().has_value());
  EXPECT_EQ(client->held_token()->token, kToken + "\n");
  EXPECT_EQ(client->held_token()->claims.missionId, 42u);
  EXPECT_EQ(log_.text().find("No bearer token saved"), std::string::npos);
  EXPECT_EQ(log_.text().find("No cookies saved"), std::string::npos);
}

// A damaged token file never locks the user out: it is reported with its reason and taken as
// no token, so that the next download signs in again and replaces it.
TEST_F(SessionTest, DamagedTokenFileIsReportedAndIgnored) {
  dir_.write("cookies.json", "");
  record_account();
  const std::string head = "WARN  tidewell::church] Ignoring the saved bearer token \"bearer.token\": ";
  const std::string tail = "; the next download signs in again\n";
  struct Case {
    std::string content;
    std::string reason;
  };
  const Case cases[] = {
      {"", "the file is empty"},
      {"no sections here", "Bearer token doesn't contain enough sections"},
      // Cut short by a crash: the base64 breaks off.
      {kToken.substr(0, 30), "Could not decode the bearer token's claims: Invalid base64"},
      {"a.eyJpc3MiOiJjaHVyY2giLCJtaXNzaW9uSWQiOjQyfQ.b", "Could not decode the bearer token's claims: Invalid base64"},
      {"a.eyJtaXNzaW9uSWQiOn0=.b", "Could not read the bearer token's claims: "},  // {"missionId":}
      {kToken + "\xFF", "the file is not UTF-8 text"},
  };
  for (const auto& c : cases) {
    log_.clear();
    dir_.write("bearer.token", c.content);
    std::unique_ptr<Session> client = create();
    EXPECT_FALSE(client->held_token().has_value()) << c.content;
    const std::string logged = log_.text();
    auto at = logged.find(head);
    ASSERT_NE(at, std::string::npos) << logged;
    std::string line = logged.substr(at + head.size());
    line = line.substr(0, line.find('\n') + 1);
    EXPECT_EQ(line.rfind(c.reason, 0), 0u) << line;
    EXPECT_TRUE(line.ends_with(tail)) << line;
    EXPECT_EQ(line.find("last read"), std::string::npos) << line;
  }

  // A folder in the token's place: start-up goes on without a token.
  std::filesystem::remove(dir_.path() / "bearer.token");
  std::filesystem::create_directory(dir_.path() / "bearer.token");
  log_.clear();
  EXPECT_FALSE(create()->held_token().has_value());
  EXPECT_NE(log_.text().find(head + "Could not read \"bearer.token\" in the working directory " +
                             files::quoted(dir_.path()) + ": Is a directory" + tail),
            std::string::npos)
      << log_.text();
}

// The token, the cookies, the cached people lists and the kept progress go only with the
// account they were made with: under another account's record, no record, or a damaged one
// they are set aside with one warning, nothing of them is loaded, and the next download signs
// in; the people lists of before are never used again, and none of this second or later stays.
TEST_F(SessionTest, TheSavedSessionIsUsedOnlyWithTheAccountRecordedForIt) {
  const std::uint64_t now = 55 * 365 * 24 * 3600;  // the fixture's clock, in seconds
  const std::string head =
      "WARN  tidewell::church] Setting aside the saved sign-in, the cached people lists and the "
      "kept progress: ";
  const std::string tail = "; the next download signs in again\n";
  auto record = [](const std::string& service, const std::string& identity, const std::string& user) {
    return nlohmann::json{{"service_origin", service}, {"identity_origin", identity}, {"username", user}, {"since", 7}}
        .dump();
  };
  struct Case {
    std::string label;
    std::optional<std::string> record;  // "account.json"; nothing: none
    std::string reason;                 // empty: the session is this account's
  };
  const Case cases[] = {
      {"the same account", record("https://127.0.0.1:1", "https://127.0.0.1:2", "elder"), ""},
      {"another service", record("https://127.0.0.1:9", "https://127.0.0.1:2", "elder"),
       "they belong to another account (SERVICE_ORIGIN was https://127.0.0.1:9, is https://127.0.0.1:1)"},
      {"another identity provider", record("https://127.0.0.1:1", "https://127.0.0.1:8", "elder"),
       "they belong to another account (IDENTITY_ORIGIN was https://127.0.0.1:8, is https://127.0.0.1:2)"},
      {"another user", record("https://127.0.0.1:1", "https://127.0.0.1:2", "Elder\n"),
       "they belong to another account (CHURCH_USERNAME was Elder\\u{a}, is elder)"},
      // A recorded value edited by hand is quoted by a short excerpt, not whole.
      {"a long user name", record("https://127.0.0.1:1", "https://127.0.0.1:2", std::string(4000, 'u')),
       "they belong to another account (CHURCH_USERNAME was " + std::string(60, 'u') +
           "... (3940 more bytes), is elder)"},
      {"all three", record("https://a.example", "https://b.example", "sister"),
       "they belong to another account (SERVICE_ORIGIN was https://a.example, is https://127.0.0.1:1; "
       "IDENTITY_ORIGIN was https://b.example, is https://127.0.0.1:2; CHURCH_USERNAME was sister, is elder)"},
      {"no record, as an earlier version left it", std::nullopt,
       "no account is recorded for them in \"account.json\" (they were kept by an earlier version, or a sign-in "
       "was cut short)"},
      {"not JSON", "https://127.0.0.1:1", "the account record \"account.json\" is damaged (not valid JSON"},
      {"a member missing", R"({"service_origin":"https://127.0.0.1:1"})",
       "the account record \"account.json\" is damaged (\"identity_origin\" is missing)"},
      {"too large", std::string(account::kMaxRecordBytes + 1, ' '),
       "the account record \"account.json\" is damaged (it is larger than 64 KiB)"},
  };
  cookie_jar::CookieJar cookies(clock_);
  cookies.store("https://127.0.0.1:1/", "sid=old-session; Path=/");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    log_.clear();
    fs::remove_all(dir_.path());
    fs::create_directory(dir_.path());
    dir_.write("bearer.token", kToken);
    dir_.write("cookies.json", cookies.to_text());
    dir_.write("report_progress.json", "{}");
    dir_.write("people_lists/" + std::to_string(now - 60) + ".json", R"({"persons":[]})");
    dir_.write("people_lists/" + std::to_string(now) + ".json", R"({"persons":[]})");
    dir_.write("people_lists/" + std::to_string(now + 60) + ".json", R"({"persons":[]})");
    if (c.record) dir_.write("account.json", *c.record);

    std::unique_ptr<Session> session = create();
    const std::string logged = log_.text();
    if (c.reason.empty()) {
      EXPECT_TRUE(session->held_token().has_value());
      EXPECT_EQ(session->jar().cookies().size(), 1u);
      EXPECT_EQ(session->people_lists_since(), 7u);
      EXPECT_TRUE(fs::exists(dir_.path() / "report_progress.json"));
      EXPECT_EQ(logged.find("WARN"), std::string::npos) << logged;
      continue;
    }
    EXPECT_FALSE(session->held_token().has_value());
    EXPECT_TRUE(session->jar().cookies().empty());
    EXPECT_EQ(session->people_lists_since(), now);
    const auto at = logged.find(head + c.reason);
    EXPECT_NE(at, std::string::npos) << logged;
    EXPECT_NE(logged.find(tail, at), std::string::npos) << logged;
    EXPECT_EQ(logged.find("WARN", at + 1), std::string::npos) << "one warning\n" << logged;
    EXPECT_FALSE(fs::exists(dir_.path() / "report_progress.json"));
    // The lists of before stay, never to be used; those that could pass for the new account's go.
    EXPECT_TRUE(fs::exists(dir_.path() / "people_lists" / (std::to_string(now - 60) + ".json")));
    EXPECT_FALSE(fs::exists(dir_.path() / "people_lists" / (std::to_string(now) + ".json")));
    EXPECT_FALSE(fs::exists(dir_.path() / "people_lists" / (std::to_string(now + 60) + ".json")));
    // The files of the other account are left for the sign-in to replace, never quoted.
    EXPECT_EQ(dir_.read("bearer.token"), kToken);
    EXPECT_EQ(logged.find("old-session"), std::string::npos) << logged;

    // The sign-in's files record this account, from now on.
    session->save_cookies();
    EXPECT_FALSE(fs::exists(dir_.path() / "account.json"));
    session->write_token_file(kToken);
    account::Reading written = account::read(*work_);
    ASSERT_EQ(written.status, account::Reading::Status::Read) << written.fault;
    EXPECT_EQ(written.record.id, (account::Id{"https://127.0.0.1:1", "https://127.0.0.1:2", "elder"}));
    EXPECT_EQ(written.record.since, now);
    log_.clear();
    EXPECT_TRUE(create()->held_token().has_value());
    EXPECT_EQ(log_.text().find("WARN"), std::string::npos) << log_.text();
  }
}

// A working directory that holds no session is taken as the account's without a word, its
// people lists with it; the file an earlier version kept beside the token goes at the sign-in.
TEST_F(SessionTest, AFolderWithoutASessionIsTheAccountsAtOnce) {
  dir_.write("people_lists/100.json", R"({"persons":[]})");
  std::unique_ptr<Session> session = create();
  EXPECT_EQ(log_.text().find("WARN"), std::string::npos) << log_.text();
  EXPECT_EQ(session->people_lists_since(), 0u);
  EXPECT_TRUE(fs::exists(dir_.path() / "people_lists/100.json"));

  dir_.write("bearer.origin", "https://127.0.0.1:1");
  session->write_token_file(kToken);
  EXPECT_FALSE(fs::exists(dir_.path() / "bearer.origin"));
  EXPECT_EQ(account::read(*work_).record.since, 0u);
}

TEST_F(SessionTest, DamagedCookieFileNamesItselfAndTheWayOut) {
  const std::string head =
      "Could not load the cookies from \"cookies.json\"; removing the file makes the next download sign in again";
  record_account();
  dir_.write("cookies.json", "this is not a cookie record\n");
  std::string shown = create_error();
  EXPECT_EQ(
      shown.rfind(head + "\n\nCaused by:\n    0: Line 1 of the cookie file \"cookies.json\" is not a cookie record", 0),
      0u)
      << shown;
  EXPECT_EQ(shown.find("this is not"), std::string::npos) << shown;

  std::filesystem::remove(dir_.path() / "cookies.json");
  std::filesystem::create_directory(dir_.path() / "cookies.json");
  EXPECT_EQ(create_error(), head + "\n\nCaused by:\n    0: Could not read \"cookies.json\" in the working directory " +
                                files::quoted(dir_.path()) + "\n    1: Is a directory");
}

// The token file is replaced whole (nothing of a longer one before it stays), but never a
// folder in its place: the sign-in fails naming the file, and the folder stays.
TEST_F(SessionTest, TheTokenFileIsReplacedWholeButAFolderInItsPlaceStays) {
  std::unique_ptr<Session> client = create();
  const fs::path token = dir_.write("bearer.token", "an older and longer token text, longer than the token itself: " +
                                                        std::string(kToken.size(), 'x'));
  client->write_token_file(kToken);
  EXPECT_EQ(dir_.read("bearer.token"), kToken);

  fs::remove(token);
  fs::create_directory(token);
  try {
    client->write_token_file(kToken);
    ADD_FAILURE() << "wrote over a folder";
  } catch (const Error& e) {
    EXPECT_EQ(e.display(), "Could not replace \"bearer.token\" in the working directory " + files::quoted(dir_.path()) +
                               "\n\nCaused by:\n    Is a directory");
  }
  EXPECT_TRUE(fs::is_directory(token));
  fs::remove(token);
}

}  // namespace
}  // namespace tidewell::service
