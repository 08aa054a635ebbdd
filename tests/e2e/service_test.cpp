// The built program against the sandbox over TLS: a first command signs in, downloads and
// caches the people list and fetches timelines; a second one runs from the stored cookies and
// the cache; a refused password ends the command before any people-list request.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#include "process.hpp"
#include "program.hpp"
#include "sandbox.hpp"
#include "temp_dir.hpp"

namespace tidewell::testing::service_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::map<std::string, std::string> program_env(const TempDir& dir, const Sandbox& sandbox) {
  auto env = sandbox.env();
  fs::create_directories(dir.path() / "home");
  fs::create_directories(dir.path() / "work");
  env["HOME"] = (dir.path() / "home").string();
  env["XDG_RUNTIME_DIR"] = (dir.path() / "home").string();
  env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (dir.path() / "no-bus").string();
  env["WORKING_PATH"] = (dir.path() / "work").string();
  env["TIDEWELL_LOG"] = "info";
  return env;
}

// The messages of the tidewell::church lines on standard error, in order.
std::vector<std::string> church_messages(const std::string& err) {
  static const std::regex line(R"(\[\S+ (INFO |WARN |ERROR) tidewell::church\] (.*))");
  std::vector<std::string> out;
  std::istringstream in(err);
  std::smatch m;
  for (std::string l; std::getline(in, l);)
    if (std::regex_match(l, m, line)) out.push_back(m[2]);
  return out;
}

fs::perms mode(const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; }

TEST(ServiceCommand, FirstRunSignsInCachesAndFetchesTimelinesSecondRunReusesThem) {
  Sandbox sandbox({.args = {"--persons", "12", "--candidates", "3"}});
  TempDir dir;
  const auto env = program_env(dir, sandbox);
  const fs::path work = dir.path() / "work";

  ProcessResult first = run_tidewell({"generate"}, dir.path(), env);
  EXPECT_EQ(first.exit_status, 0) << first.err;
  EXPECT_EQ(first.out, kStartLine);
  const std::vector<std::string> expected = {
      "No bearer token saved",
      "No cookies saved",
      "Cache miss",
      "Getting the people list from referral manager",
      "Logging into referral manager",
      "Loading the initial login page",
      "Trading the token for the state handle",
      "Sending the username",
      "Sending the password",
      "Getting the success href",
      "Redirecting to " + sandbox.service_origin() + "/auth/callback",
      "Redirecting to " + sandbox.service_origin() + "/",
      "Getting the bearer token",
      "Saving cookies",
      "Saving bearer token",
      "Received 12 people from referral manager",
  };
  std::vector<std::string> messages = church_messages(first.err);
  ASSERT_GE(messages.size(), expected.size()) << first.err;
  EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.begin() + expected.size()), expected) << first.err;
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const std::string& m) { return m.rfind("Getting timeline for ", 0) == 0; }),
            3);

  EXPECT_EQ(mode(work / "bearer.token"), fs::perms(0600));
  EXPECT_EQ(mode(work / "cookies.json"), fs::perms(0600));
  std::ifstream token_file(work / "bearer.token");
  const std::string token(std::istreambuf_iterator<char>(token_file), {});
  json people = sandbox.requests("people");
  ASSERT_EQ(people.size(), 1u);
  EXPECT_EQ(people[0]["headers"]["Authorization"], "Bearer " + token);
  EXPECT_EQ(sandbox.count("authtoken"), 1);
  EXPECT_EQ(sandbox.count("timeline"), 3);
  std::vector<fs::path> cache(fs::directory_iterator(work / "people_lists"), {});
  ASSERT_EQ(cache.size(), 1u);
  EXPECT_TRUE(std::regex_match(cache[0].filename().string(), std::regex(R"(\d{10}\.json)")));

  // The next command finds the cache fresh and the stored session cookies good.
  sandbox.reset();
  ProcessResult second = run_tidewell({"generate"}, dir.path(), env);
  EXPECT_EQ(second.exit_status, 0) << second.err;
  EXPECT_EQ(second.out, kStartLine);
  messages = church_messages(second.err);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front(), "Cache hit") << second.err;
  EXPECT_EQ(sandbox.count("people"), 0);
  EXPECT_EQ(sandbox.count("start"), 0);
  EXPECT_EQ(sandbox.count("timeline"), 3);
}

TEST(ServiceCommand, WrongPasswordEndsTheCommandBeforeThePeopleList) {
  Sandbox sandbox;
  TempDir dir;
  auto env = program_env(dir, sandbox);
  env["CHURCH_PASSWORD"] = "not-the-password";
  ProcessResult r = run_tidewell({"generate"}, dir.path(), env);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(r.out.rfind(kStartLine + "Ran into an error while processing: ", 0) == 0) << r.out;
  EXPECT_NE(r.out.find("success"), std::string::npos) << r.out;
  EXPECT_EQ(sandbox.count("answer"), 1);
  EXPECT_EQ(sandbox.count("people"), 0);
  EXPECT_FALSE(fs::exists(dir.path() / "work/bearer.token"));
  EXPECT_EQ(r.err.find("not-the-password"), std::string::npos);
  EXPECT_EQ(r.out.find("not-the-password"), std::string::npos);
}

}  // namespace
}  // namespace tidewell::testing::service_test
