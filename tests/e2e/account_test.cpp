// One account per working directory, one run at a time: the built program against two
// sandboxes standing for two services (their own origins, missions and sessions) and against a
// changed user name, each on one working directory; and two runs started at once on one.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "program.hpp"
#include "process.hpp"
#include "programs.hpp"
#include "relay.hpp"
#include "sandbox.hpp"
#include "sys/files.hpp"
#include "temp_dir.hpp"

namespace tidewell::testing::account_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kErrorPrefix = "Ran into an error while processing: ";
const std::string kSettingAside =
    "WARN  tidewell::church] Setting aside the saved sign-in, the cached people lists and the kept progress: ";

std::map<std::string, std::string> env_of(const TempDir& dir, const Sandbox& sandbox) {
  auto env = sandbox.env();
  fs::create_directories(dir.path() / "home");
  fs::create_directories(dir.path() / "work");
  env["HOME"] = env["XDG_RUNTIME_DIR"] = (dir.path() / "home").string();
  env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (dir.path() / "no-bus").string();
  env["WORKING_PATH"] = (dir.path() / "work").string();
  env["TIDEWELL_LOG"] = "info";
  return env;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Every secret `sandbox` handed out: its session cookies and bearer tokens.
std::vector<std::string> secrets_of(Sandbox& sandbox) {
  std::vector<std::string> out;
  json issued = sandbox.issued();
  for (const char* kind : {"cookies", "tokens"})
    for (const json& value : issued[kind]) out.push_back(value.get<std::string>());
  return out;
}

// The persons of `sandbox`'s timeline requests.
std::vector<std::string> timeline_targets(Sandbox& sandbox) {
  std::vector<std::string> out;
  for (const json& r : sandbox.requests("timeline")) out.push_back(r["target"].get<std::string>());
  return out;
}

// Pointed at another service within the hour, the program sends it nothing of the first: not
// its token, not its cookies (the same host on another port would take them), not the person
// ids of its cached list; it warns once, signs in there, downloads that service's list and
// writes the report a fresh working directory gets. The next run goes on without a warning.
TEST(AccountE2E, TwoServicesOnOneWorkingDirectory) {
  Sandbox first({.args = {"--persons", "12", "--candidates", "4", "--seed", "1"}});
  Sandbox second({.args = {"--persons", "12", "--candidates", "4", "--seed", "2", "--mission-id", "777"}});
  TempDir dir;
  ProcessResult r = run_tidewell({"generate"}, dir.path(), env_of(dir, first));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  ASSERT_FALSE(timeline_targets(first).empty());
  const std::vector<std::string> first_secrets = secrets_of(first);
  const std::vector<std::string> first_persons = timeline_targets(first);

  r = run_tidewell({"generate"}, dir.path(), env_of(dir, second));
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, kStartLine) << r.err;
  EXPECT_EQ(occurrences(r.err, "WARN"), 1u) << r.err;
  EXPECT_NE(r.err.find(kSettingAside + "they belong to another account (SERVICE_ORIGIN was " + first.service_origin()),
            std::string::npos)
      << r.err;
  EXPECT_EQ(second.count("people"), 1);
  EXPECT_EQ(second.count("answer"), 1);
  for (const json& request : second.requests()) {
    for (const std::string& secret : first_secrets)
      EXPECT_EQ(request.dump().find(secret), std::string::npos) << request.dump();
  }
  for (const std::string& target : timeline_targets(second))
    EXPECT_EQ(std::find(first_persons.begin(), first_persons.end(), target), first_persons.end()) << target;

  TempDir fresh;
  ProcessResult alone = run_tidewell({"report"}, fresh.path(), env_of(fresh, second));
  ASSERT_EQ(alone.exit_status, 0) << alone.err;
  const std::string report =
      "work/reports/" + fs::directory_iterator(fresh.path() / "work/reports")->path().filename().string();
  EXPECT_EQ(read_file(dir.path() / report), read_file(fresh.path() / report));

  second.reset();
  r = run_tidewell({"generate"}, dir.path(), env_of(dir, second));
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err.find("WARN"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Cache hit"), std::string::npos) << r.err;
  EXPECT_EQ(second.count("start"), 0);
}

// After CHURCH_USERNAME changes, the old account's session is not used: the program signs in
// as the new user name (which this identity provider refuses), and sends none of the old
// account's cookies or token on the way.
TEST(AccountE2E, AChangedUserNameSignsInAfresh) {
  Sandbox sandbox({.args = {"--persons", "8", "--candidates", "2"}});
  TempDir dir;
  ProcessResult r = run_tidewell({"generate"}, dir.path(), env_of(dir, sandbox));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::vector<std::string> old_secrets = secrets_of(sandbox);
  sandbox.reset();

  auto env = env_of(dir, sandbox);
  env["CHURCH_USERNAME"] = "elder.other";
  r = run_tidewell({"generate"}, dir.path(), env);
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_EQ(
      r.out.rfind(kStartLine + kErrorPrefix + "The identity provider did not accept the user name and password", 0), 0u)
      << r.out;
  EXPECT_NE(r.err.find(kSettingAside + "they belong to another account (CHURCH_USERNAME was elder.demo, is "
                                       "elder.other); the next download signs in again\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(sandbox.count("answer"), 1);
  EXPECT_EQ(sandbox.count("timeline"), 0);
  EXPECT_EQ(sandbox.count("people"), 0);
  for (const json& request : sandbox.requests()) {
    for (const std::string& secret : old_secrets)
      EXPECT_EQ(request.dump().find(secret), std::string::npos) << request.dump();
  }
}

// A second run started while the first works waits a little, then says which process works in
// the folder and ends with the start-up's status, having sent and written nothing; the first
// ends well.
TEST(AccountE2E, ASecondRunWaitsForTheFirstThenNamesIt) {
  Sandbox sandbox({.args = {"--persons", "8", "--candidates", "2"}});
  TempDir dir;
  const auto env = env_of(dir, sandbox);
  sandbox.inject_fault({"people", "slow", 1, 9000});
  std::future<ProcessResult> first =
      std::async(std::launch::async, [&] { return run_tidewell({"generate"}, dir.path(), env); });
  const fs::path lock = dir.path() / "work/tidewell.lock";
  std::string holder;
  for (int i = 0; i < 400 && holder.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    holder = read_file(lock);
  }
  ASSERT_FALSE(holder.empty());
  ASSERT_EQ(holder.back(), '\n');
  holder.pop_back();

  ProcessResult second = run_tidewell({"generate"}, dir.path(), env);
  EXPECT_EQ(second.exit_status, 101) << second.out << second.err;
  EXPECT_EQ(second.out, kStartLine);
  EXPECT_NE(second.err.find("Error: tidewell could not go on: Another tidewell run (process " + holder +
                            ") is working in the folder " + shown_quoted(dir.path() / "work") +
                            "\n\nCaused by:\n    it still held \"tidewell.lock\" after 5 s; run tidewell again when "
                            "it has ended\n"),
            std::string::npos)
      << second.err;
  EXPECT_EQ(second.err.find("tidewell::church]"), std::string::npos) << second.err;  // read nothing, sent nothing

  ProcessResult done = first.get();
  EXPECT_EQ(done.exit_status, 0) << done.err;
  EXPECT_EQ(done.out, kStartLine);
}

// A run killed outright leaves no lock behind: the next one goes ahead at once.
TEST(AccountE2E, AKilledRunLeavesNoStaleLock) {
  Sandbox sandbox({.args = {"--persons", "8", "--candidates", "2"}});
  TempDir dir;
  const auto env = env_of(dir, sandbox);
  sandbox.inject_fault({"people", "slow", 1, 20000});
  ProcessOptions killed;
  killed.timeout = std::chrono::milliseconds(3000);
  ProcessResult r = run_tidewell({"generate"}, dir.path(), env, killed);
  ASSERT_TRUE(r.timed_out);
  ASSERT_FALSE(read_file(dir.path() / "work/tidewell.lock").empty());

  sandbox.reset();
  r = run_tidewell({"generate"}, dir.path(), env);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, kStartLine);
  EXPECT_EQ(r.err.find("Another tidewell run"), std::string::npos) << r.err;
}

// Two runs at once with different services on one working directory take turns: each ends
// well, or is told another run works there; the token on file is always the one the service
// in the record issued, so that no run sends one service's token to the other.
TEST(AccountE2E, TwoRunsAtOnceNeverMixTwoServicesSessions) {
  Sandbox a({.args = {"--persons", "6", "--candidates", "1", "--seed", "1"}});
  Sandbox b({.args = {"--persons", "6", "--candidates", "1", "--seed", "2"}});
  TempDir dir;
  const auto env_a = env_of(dir, a), env_b = env_of(dir, b);
  const fs::path work = dir.path() / "work";
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove_all(work / "people_lists");
    auto run_a = std::async(std::launch::async, [&] { return run_tidewell({"generate"}, dir.path(), env_a); });
    auto run_b = std::async(std::launch::async, [&] { return run_tidewell({"generate"}, dir.path(), env_b); });
    for (ProcessResult r : {run_a.get(), run_b.get()}) {
      if (r.exit_status == 101) {
        EXPECT_NE(r.err.find("Another tidewell run"), std::string::npos) << r.err;
      } else {
        EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
        EXPECT_EQ(r.out, kStartLine) << r.err;
      }
    }
    const std::string token = read_file(work / "bearer.token");
    const std::string recorded = json::parse(read_file(work / "account.json"))["service_origin"].get<std::string>();
    Sandbox& issuer = recorded == a.service_origin() ? a : b;
    Sandbox& other = recorded == a.service_origin() ? b : a;
    ASSERT_TRUE(recorded == a.service_origin() || recorded == b.service_origin()) << recorded;
    const std::vector<std::string> issued = secrets_of(issuer);
    EXPECT_NE(std::find(issued.begin(), issued.end(), token), issued.end()) << "the token is not " << recorded << "'s";
    const std::vector<std::string> foreign = secrets_of(other);
    EXPECT_EQ(std::find(foreign.begin(), foreign.end(), token), foreign.end());
  }
  // Neither service was ever handed what the other issued.
  for (auto [to, from] : {std::pair<Sandbox*, Sandbox*>{&a, &b}, {&b, &a}}) {
    const std::vector<std::string> foreign = secrets_of(*from);
    for (const json& request : to->requests())
      for (const std::string& secret : foreign) EXPECT_EQ(request.dump().find(secret), std::string::npos);
  }
}

// The bridge keeps no file of the working directory while it runs (for days, unattended), so
// once it is set up it lets the folder go: a scheduled report runs beside it.
TEST(AccountE2E, TheBridgeLetsOtherRunsWorkBesideIt) {
  Sandbox sandbox({.args = {"--persons", "8", "--candidates", "2"}});
  SandboxRelay relay("[]");
  TempDir dir;
  const auto env = env_of(dir, sandbox);
  dir.write("work/velloc_config.json", R"({"last_transfer_start":0,"zone_chats":{},"velloc_socket":")" +
                                           relay.address() + R"(","name":"Velloc"})");
  ProcessOptions options;
  options.args = {"velloc"};
  options.cwd = dir.path();
  options.env = env;
  std::optional<ProcessResult> beside;
  options.respond = [&](const std::string&, const std::string& err) -> std::string {
    if (beside || err.find("Connected to Velloc at") == std::string::npos) return "";
    beside = run_tidewell({"report"}, dir.path(), env);
    return "q\n";
  };
  ProcessResult bridge = run_process(TIDEWELL_BINARY, options);
  EXPECT_EQ(bridge.exit_status, 0) << bridge.out << bridge.err;
  ASSERT_TRUE(beside.has_value()) << bridge.err;
  EXPECT_EQ(beside->exit_status, 0) << beside->out << beside->err;
  EXPECT_EQ(beside->err.find("Another tidewell run"), std::string::npos) << beside->err;
  EXPECT_EQ(sandbox.count("people"), 1);
}

}  // namespace
}  // namespace tidewell::testing::account_test
