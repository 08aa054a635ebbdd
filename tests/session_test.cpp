#include "service/session.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "log_capture.hpp"
#include "lib/error.hpp"
#include "temp_dir.hpp"

namespace tidewell::service {
namespace {

namespace fs = std::filesystem;

// Second section: {"iss":"church","missionId":42}, standard base64 with padding.
const std::string kToken = "eyJhbGciOiJSUzI1NiJ9.eyJpc3MiOiJjaHVyY2giLCJtaXNzaW9uSWQiOjQyfQ==.c2lnbmF0dXJl";

class SessionTest : public ::testing::Test {
 protected:
  std::unique_ptr<Session> create() {
    work_.emplace(workspace::Workspace::open(dir_.path()));
    return Session::open({"elder", "pw"}, Connection{.origins = {"https://127.0.0.1:1", "https://127.0.0.1:2"}}, *work_, clock_);
  }
  std::string create_error() {
    try {
      create();
    } catch (const Error& e) {
      return e.display();
    }
    return "(no error)";
  }
  fs::perms mode(const std::string& name) const {
    return fs::status(dir_.path() / name).permissions() & fs::perms::mask;
  }

  testing::TempDir dir_;
  std::optional<workspace::Workspace> work_;
  clock::FixedClock clock_{clock::Instant{} + std::chrono::hours(24 * 365 * 55)};
  testing::LogCapture log_;
};

TEST_F(SessionTest, WithoutStoredFilesStartsEmptyAndCreatesAnOwnerOnlyCookieFile) {
  std::unique_ptr<Session> client = create();
  EXPECT_FALSE(client->held_token().has_value());
  EXPECT_TRUE(client->jar().cookies().empty());
  EXPECT_EQ(client->origins().service, "https://127.0.0.1:1");
  EXPECT_NE(log_.text().find("INFO  tidewell::church] No bearer token saved\n"), std::string::npos) << log_.text();
  EXPECT_NE(log_.text().find("INFO  tidewell::church] No cookies saved\n"), std::string::npos) << log_.text();
  EXPECT_EQ(fs::file_size(dir_.path() / "cookies.json"), 0u);
  EXPECT_EQ(mode("cookies.json"), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(dir_.path() / "bearer.token"));
}

TEST_F(SessionTest, ReadsTheStoredTokenWholeAndUntrimmed) {
  dir_.write("bearer.token", kToken + "\n");
  dir_.write("bearer.origin", "https://127.0.0.1:1");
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
  EXPECT_NE(log_.text().find(head + "Could not read \"bearer.token\": Is a directory" + tail), std::string::npos)
      << log_.text();
}

// A token goes only to the service origin it was issued through: one recorded for another
// origin, or with no origin recorded, is set aside so that the next download signs in again.
TEST_F(SessionTest, ATokenOfAnotherOriginOrOfNoneIsSetAside) {
  dir_.write("bearer.token", kToken);
  dir_.write("cookies.json", "");
  const std::string head = "WARN  tidewell::church] Ignoring the saved bearer token \"bearer.token\": ";
  struct Case {
    std::optional<std::string> recorded;
    std::string reason;  // empty: the token is used
  };
  const Case cases[] = {
      {"https://127.0.0.1:1", ""},
      {"https://127.0.0.1:9", "it was issued through https://127.0.0.1:9, not SERVICE_ORIGIN https://127.0.0.1:1"},
      {"https://127.0.0.1:1\n", "it was issued through https://127.0.0.1:1\\u{a}, not SERVICE_ORIGIN https://127.0.0.1:1"},
      {std::nullopt, "no service origin is recorded for it in \"bearer.origin\""},
  };
  for (const auto& c : cases) {
    log_.clear();
    fs::remove(dir_.path() / "bearer.origin");
    if (c.recorded) dir_.write("bearer.origin", *c.recorded);
    std::unique_ptr<Session> session = create();
    EXPECT_EQ(session->held_token().has_value(), c.reason.empty()) << c.reason;
    if (!c.reason.empty()) {
      EXPECT_NE(log_.text().find(head + c.reason + "; the next download signs in again\n"), std::string::npos)
          << log_.text();
    }
  }

  // Writing a token records the origin it was issued through, owner-only.
  create()->write_token_file(kToken);
  EXPECT_EQ(dir_.read("bearer.origin"), "https://127.0.0.1:1");
  EXPECT_EQ(mode("bearer.origin"), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SessionTest, DamagedCookieFileNamesItselfAndTheWayOut) {
  const std::string head =
      "Could not load the cookies from \"cookies.json\"; removing the file makes the next download sign in again";
  dir_.write("cookies.json", "this is not a cookie record\n");
  std::string shown = create_error();
  EXPECT_EQ(shown.rfind(head + "\n\nCaused by:\n    0: Line 1 of the cookie file \"cookies.json\" is not a cookie record", 0), 0u)
      << shown;
  EXPECT_EQ(shown.find("this is not"), std::string::npos) << shown;

  std::filesystem::remove(dir_.path() / "cookies.json");
  std::filesystem::create_directory(dir_.path() / "cookies.json");
  EXPECT_EQ(create_error(),
            head + "\n\nCaused by:\n    0: Could not read \"cookies.json\"\n    1: Is a directory");
}

TEST_F(SessionTest, WritesTheTokenFileOwnerOnly) {
  std::unique_ptr<Session> client = create();
  fs::path token = dir_.write("bearer.token", "an older and longer token text");
  fs::permissions(token, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  client->write_token_file(kToken);
  EXPECT_EQ(dir_.read("bearer.token"), kToken);
  EXPECT_EQ(mode("bearer.token"), fs::perms::owner_read | fs::perms::owner_write);

  // A symlink planted at the token's name is replaced, never written through.
  fs::path outside = dir_.write("outside/precious", "keep me");
  fs::remove(token);
  fs::create_symlink(outside, token);
  client->write_token_file(kToken);
  EXPECT_EQ(dir_.read("outside/precious"), "keep me");
  EXPECT_FALSE(fs::is_symlink(token));
  EXPECT_EQ(dir_.read("bearer.token"), kToken);

  // A folder in its place: the sign-in fails naming the file, and the folder stays.
  fs::remove(token);
  fs::create_directory(token);
  try {
    client->write_token_file(kToken);
    ADD_FAILURE() << "wrote over a folder";
  } catch (const Error& e) {
    EXPECT_EQ(e.display(), "Could not replace \"bearer.token\"\n\nCaused by:\n    Is a directory");
  }
  EXPECT_TRUE(fs::is_directory(token));
  fs::remove(token);
}

}  // namespace
}  // namespace tidewell::service
