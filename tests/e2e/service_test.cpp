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

// Points every per-user path the program might use into the test's temporary folder, on top of
// what the sandbox supplies. The bus address names a socket that is never created here, so the
// program cannot reach the session bus of whoever runs the tests. Calling it again with the same
// folder gives the same home and work paths, and create_directories accepts those that exist. That
// is how a later run meets the files of an earlier one.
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
  // The level is padded to five characters, so "INFO " and "WARN " carry a space of their own
  // before the separating one. Group 2 is the message: "[2026-01-01T00:00:00Z INFO
  // tidewell::church] Cache hit" gives "Cache hit". regex_match needs the whole line to fit, which
  // drops lines of other modules.
  static const std::regex line(R"(\[\S+ (INFO |WARN |ERROR) tidewell::church\] (.*))");
  std::vector<std::string> out;
  std::istringstream in(err);
  std::smatch m;
  for (std::string l; std::getline(in, l);)
    if (std::regex_match(l, m, line)) out.push_back(m[2]);
  return out;
}

// Keeps the permission bits together with set-id and sticky, so comparing with 0600 also fails on
// an extra bit.
fs::perms mode(const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; }

TEST(ServiceCommand, FirstRunSignsInCachesAndFetchesTimelinesSecondRunReusesThem) {
  // Twelve people make the "Received 12 people" line below, and three candidates the three
  // timeline requests.
  Sandbox sandbox({.args = {"--persons", "12", "--candidates", "3"}});
  TempDir dir;
  const auto env = program_env(dir, sandbox);
  const fs::path work = dir.path() / "work";

  ProcessResult first = run_tidewell({"generate"}, dir.path(), env);
  EXPECT_EQ(first.exit_status, 0) << first.err;
  EXPECT_EQ(first.out, kStartLine);
  // The order is the point: saved credentials are looked for first, then the cache, and the
  // sign-in starts only once the list has to be downloaded. Cookies and token are saved before the
  // list arrives.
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
  // Stops here when messages are missing, because the next line would otherwise build a range that
  // runs past the end of the vector.
  ASSERT_GE(messages.size(), expected.size()) << first.err;
  EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.begin() + expected.size()), expected) << first.err;
  // Timeline lines are counted, not compared in order. rfind with position 0 looks only at the
  // start of the string, so it is a prefix test.
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const std::string& m) { return m.rfind("Getting timeline for ", 0) == 0; }),
            3);

  if (promises_mode_bits()) {
    EXPECT_EQ(mode(work / "bearer.token"), fs::perms(0600));
    EXPECT_EQ(mode(work / "cookies.json"), fs::perms(0600));
  }
  // Reads the file byte for byte, white space included. A stray line feed after the token would
  // therefore make the header comparison below fail.
  std::ifstream token_file(work / "bearer.token");
  const std::string token(std::istreambuf_iterator<char>(token_file), {});
  json people = sandbox.requests("people");
  // Must be an ASSERT, since the next line takes the first element.
  ASSERT_EQ(people.size(), 1u);
  EXPECT_EQ(people[0]["headers"]["Authorization"], "Bearer " + token);
  EXPECT_EQ(sandbox.count("authtoken"), 1);
  EXPECT_EQ(sandbox.count("timeline"), 3);
  std::vector<fs::path> cache(fs::directory_iterator(work / "people_lists"), {});
  ASSERT_EQ(cache.size(), 1u);
  // Ten digits is the width of a Unix time in seconds, such as 1767225600 for the start of 2026.
  EXPECT_TRUE(std::regex_match(cache[0].filename().string(), std::regex(R"(\d{10}\.json)")));

  // The next command finds the cache fresh and the stored session cookies good.
  sandbox.reset();
  // Runs with the same folder and environment, so it finds what the first run left. Without the
  // reset above, the three earlier timeline requests would still be in the count.
  ProcessResult second = run_tidewell({"generate"}, dir.path(), env);
  EXPECT_EQ(second.exit_status, 0) << second.err;
  EXPECT_EQ(second.out, kStartLine);
  messages = church_messages(second.err);
  // front() on an empty vector is undefined, hence the ASSERT.
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front(), "Cache hit") << second.err;
  EXPECT_EQ(sandbox.count("people"), 0);
  EXPECT_EQ(sandbox.count("start"), 0);
  // Only the people list comes from the cache; timelines are requested again on each of these
  // runs.
  EXPECT_EQ(sandbox.count("timeline"), 3);
}

TEST(ServiceCommand, WrongPasswordEndsTheCommandBeforeThePeopleList) {
  Sandbox sandbox;
  TempDir dir;
  auto env = program_env(dir, sandbox);
  // Replaces the value from program_env, leaving the rest of the settings as in a run that works.
  env["CHURCH_PASSWORD"] = "not-the-password";
  ProcessResult r = run_tidewell({"generate"}, dir.path(), env);
  EXPECT_EQ(r.exit_status, 1) << r.err;
  // The error is reported on standard output, directly after the start line. Only the beginning is
  // compared, as more text follows.
  EXPECT_TRUE(r.out.rfind(kStartLine + "Ran into an error while processing: The identity provider did not accept "
                                       "the user name and password.\n",
                          0) == 0)
      << r.out;
  // The remaining text is checked for one word only, so its other wording can change without
  // breaking the test.
  EXPECT_NE(r.out.find("success"), std::string::npos) << r.out;
  // One answer means that the refused password was not sent a second time.
  EXPECT_EQ(sandbox.count("answer"), 1);
  EXPECT_EQ(sandbox.count("people"), 0);
  EXPECT_FALSE(fs::exists(dir.path() / "work/bearer.token"));
  // The password may appear neither in the log nor in the report to the user.
  EXPECT_EQ(r.err.find("not-the-password"), std::string::npos);
  EXPECT_EQ(r.out.find("not-the-password"), std::string::npos);
}

// A bearer token goes only to the service it was issued through. Signed in to one service, the
// program pointed at another signs in there afresh and never sends it the first one's token.
TEST(ServiceCommand, ATokenStaysWithTheServiceThatIssuedIt) {
  // Both sandboxes live through the whole test, so they have different origins at the same time.
  Sandbox first({.args = {"--persons", "6", "--candidates", "1"}});
  Sandbox second({.args = {"--persons", "6", "--candidates", "1"}});
  TempDir dir;
  ProcessResult r = run_tidewell({"generate"}, dir.path(), program_env(dir, first));
  ASSERT_EQ(r.out, kStartLine) << r.err;
  // Read now, because the second run is expected to replace the saved sign-in.
  const std::string first_token = read_file(dir.path() / "work/bearer.token");
  EXPECT_EQ(json::parse(read_file(dir.path() / "work/account.json"))["service_origin"], first.service_origin());
  // With no cached list left, the second run has to ask the service for one, which is a request
  // where a wrongly kept token would show.
  for (const auto& entry : fs::directory_iterator(dir.path() / "work/people_lists")) fs::remove(entry.path());

  r = run_tidewell({"generate"}, dir.path(), program_env(dir, second));
  EXPECT_EQ(r.out, kStartLine) << r.err;
  EXPECT_NE(r.err.find("Setting aside the saved sign-in, the cached people lists and the kept progress: they belong "
                       "to another account (SERVICE_ORIGIN was " +
                       first.service_origin() + ", is " + second.service_origin() + "; IDENTITY_ORIGIN was " +
                       first.identity_origin() + ", is " + second.identity_origin() + ")"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(second.count("answer"), 1);
  // Dumps each request whole, so the token is searched for in every recorded part and not just in
  // the Authorization header. An empty first token would be found at position 0 and fail the
  // check, so the loop cannot pass for want of a token.
  for (const json& request : second.requests())
    EXPECT_EQ(request.dump().find(first_token), std::string::npos) << request.dump();
  EXPECT_EQ(json::parse(read_file(dir.path() / "work/account.json"))["service_origin"], second.service_origin());
}

// Text from the service cannot forge or hide log lines: a person id holding a line feed, a
// forged log prefix and terminal escapes is logged escaped, as on the terminal, and a name
// with a right-to-left override is shown with the override escaped.
TEST(ServiceCommand, ServiceTextCannotForgeLogLinesOrReorderTheReport) {
  Sandbox sandbox;
  // Three days ago in milliseconds: 72 × 3,600,000 = 259,200,000 before now. Taking it from the
  // clock keeps the person's age the same whenever the test runs.
  const std::int64_t overdue =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count() -
      72 * 3'600'000;
  // After the forged line come an escape sequence that clears the screen and one that sets the
  // window title, ended by the BEL character.
  const std::string guid = "p-1\n[2026-01-01T00:00:00Z ERROR tidewell::church] forged\x1b[2J\x1b]0;owned\x07";
  // The three bytes are U+202E in UTF-8. The literal is split after them because a hex escape
  // takes every hex digit that follows: written together, "\xAE" would also swallow the "fd" of
  // "fdp".
  const json person = {{"personGuid", guid},
                       {"firstName",
                        "Ana \xE2\x80\xAE"
                        "fdp"},
                       {"zuzedaziStatusId", 20},
                       {"personStatusId", 1},
                       {"missionId", 14237},
                       {"zoneId", 1},
                       {"zoneName", "Zone"},
                       {"areaName", "Area"},
                       {"zuzedaziAssignedDate", overdue}};
  // The timeline is keyed by the same hostile id, so the lookup for this person succeeds and its
  // log line is written.
  sandbox.load_mission(
      {{"missionId", 14237}, {"persons", json::array({person})}, {"timelines", {{guid, json::array()}}}});
  TempDir dir;
  ProcessResult r = run_tidewell({"report"}, dir.path(), program_env(dir, sandbox));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
  EXPECT_EQ(r.err.find('\x07'), std::string::npos);
  EXPECT_EQ(r.err.find("\n[2026-01-01T00:00:00Z ERROR"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Getting timeline for p-1\\u{a}[2026-01-01T00:00:00Z ERROR tidewell::church] forged"
                       "\\u{1b}[2J\\u{1b}]0;owned\\u{7}"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("Ana \\u{202e}fdp"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("\xE2\x80\xAE"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tidewell::testing::service_test
