#include "church.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "log_capture.hpp"
#include "platform/error.hpp"
#include "temp_dir.hpp"

namespace tidewell::church {
namespace {

namespace fs = std::filesystem;

// Second section: {"iss":"church","missionId":42}, standard base64 with padding.
const std::string kToken = "eyJhbGciOiJSUzI1NiJ9.eyJpc3MiOiJjaHVyY2giLCJtaXNzaW9uSWQiOjQyfQ==.c2lnbmF0dXJl";

class ChurchClientTest : public ::testing::Test {
 protected:
  ChurchClient create() {
    return ChurchClient::create(env::Env{"elder", "pw", dir_.path().string()},
                                origins::Origins{"https://127.0.0.1:1", "https://127.0.0.1:2"}, clock_);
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
  clock::FixedClock clock_{clock::Instant{} + std::chrono::hours(24 * 365 * 55)};
  testing::LogCapture log_;
};

TEST_F(ChurchClientTest, WithoutStoredFilesStartsEmptyAndCreatesAnOwnerOnlyCookieFile) {
  ChurchClient client = create();
  EXPECT_FALSE(client.bearer_token.has_value());
  EXPECT_FALSE(client.velloc_config.has_value());
  EXPECT_TRUE(client.cookie_jar->cookies().empty());
  EXPECT_EQ(client.origins.service, "https://127.0.0.1:1");
  EXPECT_NE(log_.text().find("INFO  tidewell::church] No bearer token saved\n"), std::string::npos) << log_.text();
  EXPECT_NE(log_.text().find("INFO  tidewell::church] No cookies saved\n"), std::string::npos) << log_.text();
  EXPECT_EQ(fs::file_size(dir_.path() / "cookies.json"), 0u);
  EXPECT_EQ(mode("cookies.json"), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(dir_.path() / "bearer.token"));
}

TEST_F(ChurchClientTest, ReadsTheStoredTokenWholeAndUntrimmed) {
  dir_.write("bearer.token", kToken + "\n");
  dir_.write("cookies.json", "");
  ChurchClient client = create();
  ASSERT_TRUE(client.bearer_token.has_value());
  EXPECT_EQ(client.bearer_token->token, kToken + "\n");
  EXPECT_EQ(client.bearer_token->claims.missionId, 42u);
  EXPECT_EQ(log_.text().find("No bearer token saved"), std::string::npos);
  EXPECT_EQ(log_.text().find("No cookies saved"), std::string::npos);
}

TEST_F(ChurchClientTest, UnusableStoredFiles) {
  dir_.write("bearer.token", "no sections here");
  EXPECT_EQ(create_error(), "Bearer token doesn't contain enough sections");

  dir_.write("bearer.token", "a.eyJpc3MiOiJjaHVyY2giLCJtaXNzaW9uSWQiOjQyfQ.b");
  EXPECT_NE(create_error().find("base64"), std::string::npos);

  // A token file that is not UTF-8 counts as no token at all.
  dir_.write("bearer.token", kToken + "\xFF");
  EXPECT_FALSE(create().bearer_token.has_value());
  EXPECT_NE(log_.text().find("No bearer token saved"), std::string::npos);

  dir_.write("cookies.json", "this is not a cookie record\n");
  EXPECT_NE(create_error().find("cookies.json"), std::string::npos);
}

TEST_F(ChurchClientTest, WritesTheTokenFileOwnerOnly) {
  ChurchClient client = create();
  fs::path token = dir_.write("bearer.token", "an older and longer token text");
  fs::permissions(token, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  client.write_token_file(kToken);
  EXPECT_EQ(dir_.read("bearer.token"), kToken);
  EXPECT_EQ(mode("bearer.token"), fs::perms::owner_read | fs::perms::owner_write);

  // The moved client still reaches its jar through its HTTP client's reference.
  ChurchClient moved = std::move(client);
  moved.cookie_jar->store("https://127.0.0.1:1/", "a=b");
  EXPECT_EQ(moved.cookie_jar->cookie_header("https://127.0.0.1:1/"), "a=b");
}

}  // namespace
}  // namespace tidewell::church
