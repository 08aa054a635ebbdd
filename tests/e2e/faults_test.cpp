// Faults end to end: the built program against the sandbox while the service drops a
// connection halfway through a body, lets a body stall, streams hundreds of megabytes, or
// answers with ill-formed UTF-8 or text that is not JSON; and the bridge under a relay that
// floods it. Every case starts from a working directory that good runs have filled, and ends
// in the warning, retry or error the program promises, with everything stored before intact.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "process.hpp"
#include "program.hpp"
#include "relay.hpp"
#include "sandbox.hpp"
#include "temp_dir.hpp"

namespace tidewell::testing::faults_test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr const char* kErrorPrefix = "Ran into an error while processing: ";
constexpr const char* kPeopleRequest = "Getting the people list failed at the request";
constexpr const char* kPeopleJson = "Getting the people list failed at JSON parse";
constexpr const char* kTimelineRequest = "Getting the timeline events list failed at the request";
constexpr const char* kTimelineJson = "Getting the timeline events list failed at JSON parse";
constexpr const char* kSendError = "error sending request for url (";
constexpr const char* kDecodeError = "error decoding response body";

struct FileState {
  std::string bytes;
  fs::perms mode;
  bool operator==(const FileState&) const = default;
};
// Relative path -> content and modes of every regular file below a directory.
using Snapshot = std::map<std::string, FileState>;

Snapshot snapshot(const fs::path& dir) {
  Snapshot out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    out[fs::relative(entry.path(), dir).string()] = {read_file(entry.path()),
                                                     entry.status().permissions() & fs::perms::mask};
  }
  return out;
}

// Copies the tree `from` to the new directory `to`, modes included.
void copy_tree(const fs::path& from, const fs::path& to) {
  fs::copy(from, to, fs::copy_options::recursive);
  for (const auto& [path, state] : snapshot(from)) fs::permissions(to / path, state.mode);
}

size_t count(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

// contact_times.csv as a map (the line order carries no meaning).
std::map<std::string, std::string> contact_lines(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out[line.substr(0, line.find(','))] = line;
  return out;
}

ProcessResult run_command(const Sandbox& sandbox, const fs::path& work, const std::string& word,
                          const std::map<std::string, std::string>& extra = {}, ProcessOptions options = {},
                          Build build = Build::Installed) {
  std::map<std::string, std::string> env = sandbox.env();
  env["WORKING_PATH"] = work.string();
  env["TIDEWELL_LOG"] = "info";
  for (const auto& [k, v] : extra) env[k] = v;
  return run_tidewell({word}, work.parent_path(), std::move(env), std::move(options), build);
}

// A working directory filled by good runs: the bridge configuration, a report run (sign-in,
// people-list cache, today's report) and an average run (contact times). The cache file is
// then aged by two hours, so the next command downloads the list again with the stored token.
struct Populated {
  TempDir dir;
  fs::path work;
  std::string report;       // "reports/<today>.json"
  std::string stale_cache;  // "people_lists/<seconds>.json"
  Snapshot files;
};

void populate(Sandbox& sandbox, Populated& p, const std::string& relay_address = "127.0.0.1:8011") {
  p.work = p.dir.path() / "work";
  fs::create_directories(p.work);
  std::ofstream(p.work / "velloc_config.json")
      << R"({"last_transfer_start":1700006400,"zone_chats":{"1":"chat-one"},"velloc_socket":")" << relay_address
      << R"(","name":"Velloc"})";
  for (const char* word : {"report", "average"}) {
    ProcessResult r = run_command(sandbox, p.work, word);
    ASSERT_EQ(r.exit_status, 0) << word << "\n" << r.err;
    ASSERT_FALSE(contains(r.out, kErrorPrefix)) << word << "\n" << r.out;
  }
  std::vector<fs::path> caches, reports;
  for (const auto& e : fs::directory_iterator(p.work / "people_lists")) caches.push_back(e.path());
  for (const auto& e : fs::directory_iterator(p.work / "reports")) reports.push_back(e.path());
  ASSERT_EQ(caches.size(), 1u);
  ASSERT_EQ(reports.size(), 1u);
  ASSERT_TRUE(fs::exists(p.work / "contact_times.csv"));
  std::uint64_t seconds = std::stoull(caches[0].stem().string());
  p.stale_cache = "people_lists/" + std::to_string(seconds - 7200) + ".json";
  fs::rename(caches[0], p.work / p.stale_cache);
  p.report = "reports/" + reports[0].filename().string();
  p.files = snapshot(p.work);
  for (const char* name : {"bearer.token", "cookies.json", "velloc_config.json", "contact_times.csv"})
    ASSERT_TRUE(p.files.count(name)) << name;
  if (promises_mode_bits()) {
    ASSERT_EQ(p.files.at("bearer.token").mode, fs::perms::owner_read | fs::perms::owner_write);
  }
}

// What a command may rewrite; every other stored file must come through byte for byte.
enum Rewrites : unsigned {
  kNothing = 0,
  kCredentials = 1,  // a sign-in succeeded: bearer.token and cookies.json
  kCache = 2,        // a download succeeded: one new people-list cache file
  kReport = 4,       // generate succeeded: today's report
  kContacts = 8,     // average succeeded: contact_times.csv
};

struct Case {
  std::string name;
  std::string word;  // generate or average
  std::vector<SandboxFault> faults;
  std::string error;                  // empty: the command succeeds; else its error text starts so
  std::vector<std::string> warnings;  // the warning lines expected, each as often as listed
  int sign_ins;                       // sign-ins begun
  unsigned rewrites;
  std::map<std::string, std::string> env = {};
  Build build = Build::Installed;
};

SandboxFault fault(std::string endpoint, std::string kind, int count = 1, int delay_ms = 0, std::uint64_t bytes = 0) {
  return SandboxFault{std::move(endpoint), std::move(kind), count, delay_ms, 0, bytes};
}

// Checks the working directory after a case against the populated one.
void expect_nothing_lost(const Populated& p, const fs::path& work, unsigned rewrites) {
  Snapshot after = snapshot(work);
  const auto owner_only = fs::perms::owner_read | fs::perms::owner_write;
  for (const auto& [path, before] : p.files) {
    SCOPED_TRACE(path);
    if (path == "tidewell.lock") continue;  // names the run that held it last
    auto it = after.find(path);
    ASSERT_NE(it, after.end()) << "lost";
    const FileState& now = it->second;
    bool credential = path == "bearer.token" || path == "cookies.json";
    if (credential && (rewrites & kCredentials)) {
      if (promises_mode_bits()) {
        EXPECT_EQ(now.mode, owner_only);
      }
      if (path == "bearer.token") {
        EXPECT_EQ(count(now.bytes, "."), 2u);
      }
    } else if (path == p.report && (rewrites & kReport)) {
      EXPECT_EQ(json::parse(now.bytes), json::parse(before.bytes));
    } else if (path == "contact_times.csv" && (rewrites & kContacts)) {
      auto old_lines = contact_lines(before.bytes), new_lines = contact_lines(now.bytes);
      for (const auto& [guid, line] : old_lines) EXPECT_EQ(new_lines[guid], line);
    } else {
      EXPECT_TRUE(now == before) << "changed";
    }
  }
  std::vector<std::string> added;
  for (const auto& [path, state] : after) {
    if (p.files.count(path) || path == "tidewell.lock") continue;
    // A report run that fails part-way keeps what it decided, owner-only, for the next run.
    if (path == "report_progress.json") {
      if (promises_mode_bits()) {
        EXPECT_EQ(state.mode, owner_only);
      }
      continue;
    }
    added.push_back(path);
  }
  if (rewrites & kCache) {
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].rfind("people_lists/", 0), 0u) << added[0];
    EXPECT_EQ(json::parse(after.at(added[0]).bytes), json::parse(p.files.at(p.stale_cache).bytes));
  } else {
    EXPECT_TRUE(added.empty()) << added[0];
  }
}

const std::map<std::string, std::string> kShortTimeLimit = {{"TIDEWELL_TEST_HTTP_TIMEOUT_MS", "2000"}};
constexpr std::uint64_t kMiB = 1 << 20;
constexpr unsigned kAll = kCredentials | kCache | kReport;

// Runs each case on a fresh copy of a populated working directory and checks its output,
// its warnings, the sign-ins it began and what it left stored.
void run_cases(const std::vector<Case>& cases) {
  Sandbox sandbox({.args = {"--persons", "30", "--zones", "3", "--candidates", "5"}});
  Populated populated;
  ASSERT_NO_FATAL_FAILURE(populate(sandbox, populated));
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path work = populated.dir.path() / ("case" + std::to_string(index++)) / "work";
    fs::create_directories(work.parent_path());
    copy_tree(populated.work, work);
    sandbox.reset();
    for (const SandboxFault& f : c.faults) sandbox.inject_fault(f);

    ProcessResult r = run_command(sandbox, work, c.word, c.env, {}, c.build);
    EXPECT_FALSE(r.timed_out);
    // A command that ends in an error says so in its exit status too.
    EXPECT_EQ(r.exit_status, c.error.empty() ? 0 : 1) << r.err;
    if (c.error.empty()) {
      EXPECT_FALSE(contains(r.out, kErrorPrefix)) << r.out;
    } else {
      // The error, or, under the line of the sign-in step that failed, its first cause.
      const bool step_line = r.out.rfind(kStartLine + kErrorPrefix + "Signing in failed at the ", 0) == 0;
      EXPECT_TRUE(contains(r.out, (step_line ? "\n\nCaused by:\n    0: " : kErrorPrefix) + c.error)) << r.out;
    }
    EXPECT_EQ(count(r.err, "WARN "), c.warnings.size()) << r.err;
    for (const std::string& w : std::set<std::string>(c.warnings.begin(), c.warnings.end())) {
      EXPECT_EQ(count(r.err, "WARN  tidewell::church] " + w + "\n"),
                static_cast<size_t>(std::count(c.warnings.begin(), c.warnings.end(), w)))
          << w << "\n"
          << r.err;
    }
    // The success link ends on the start page again; count only the loads that begin a sign-in.
    EXPECT_EQ(sandbox.count("start") - sandbox.count("callback"), c.sign_ins);
    expect_nothing_lost(populated, work, c.rewrites);
  }
}

TEST(Faults, DownloadFaultsEndInWarningRetryOrErrorAndLoseNothing) {
  run_cases({
      {"people: reset mid-body", "generate", {fault("people", "cut")}, "", {kPeopleRequest}, 1, kAll},
      // One sign-in after the first failure; the second failure, right after it, is paused.
      {"people: reset mid-body on every attempt",
       "generate",
       {fault("people", "cut", 3)},
       "Max tries exceeded",
       {kPeopleRequest, kPeopleRequest, kPeopleRequest},
       1,
       kCredentials},
      {"people: body stalls past the time limit",
       "generate",
       {fault("people", "stall", 1, 5000)},
       "",
       {kPeopleRequest},
       1,
       kAll,
       kShortTimeLimit,
       Build::Testing},
      // The installed program has no test settings: it waits out a slow answer.
      {"people: slow answer, test time limit ignored",
       "generate",
       {fault("people", "slow", 1, 3000)},
       "",
       {},
       0,
       kCache | kReport,
       kShortTimeLimit},
      {"people: 600 MiB over the body limit",
       "generate",
       {fault("people", "huge", 1, 0, 600 * kMiB)},
       "",
       {kPeopleRequest},
       1,
       kAll},
      {"people: ill-formed UTF-8", "generate", {fault("people", "bad_utf8")}, "", {kPeopleJson}, 1, kAll},
      {"people: not JSON", "generate", {fault("people", "not_json")}, "", {kPeopleJson}, 1, kAll},
      {"timeline: reset mid-body", "generate", {fault("timeline", "cut")}, "", {kTimelineRequest}, 1, kAll},
      {"timeline: reset mid-body on every attempt",
       "generate",
       {fault("timeline", "cut", 3)},
       "Max tries exceeded",
       {kTimelineRequest, kTimelineRequest, kTimelineRequest},
       1,
       kCredentials | kCache},
      {"timeline: body stalls past the time limit",
       "generate",
       {fault("timeline", "stall", 1, 5000)},
       "",
       {kTimelineRequest},
       1,
       kAll,
       kShortTimeLimit,
       Build::Testing},
      // Stopped at the timeline's body limit, long before its end.
      {"timeline: 64 MiB of unclosed JSON",
       "generate",
       {fault("timeline", "huge", 1, 0, 64 * kMiB)},
       "",
       {kTimelineRequest},
       1,
       kAll},
      {"timeline: ill-formed UTF-8", "generate", {fault("timeline", "bad_utf8")}, "", {kTimelineJson}, 1, kAll},
      {"timeline: not JSON", "generate", {fault("timeline", "not_json")}, "", {kTimelineJson}, 1, kAll},
      {"average, people: reset mid-body on every attempt",
       "average",
       {fault("people", "cut", 3)},
       "Max tries exceeded",
       {kPeopleRequest, kPeopleRequest, kPeopleRequest},
       1,
       kCredentials},
      {"average, people: ill-formed UTF-8",
       "average",
       {fault("people", "bad_utf8")},
       "",
       {kPeopleJson},
       1,
       kCredentials | kCache | kContacts},
  });
}

TEST(Faults, SignInFaultsEndInErrorAndLoseNothing) {
  // A people-list answer that is not JSON makes the next attempt sign in, which the
  // sign-in faults then meet.
  const SandboxFault relogin = fault("people", "not_json");
  run_cases({
      // The start page is read as text: ill-formed bytes outside the state token become
      // replacement characters and the sign-in goes on.
      {"start page: ill-formed UTF-8", "generate", {relogin, fault("start", "bad_utf8")}, "", {kPeopleJson}, 1, kAll},
      {"start page: not the page",
       "generate",
       {relogin, fault("start", "not_json")},
       "stateToken not found in response",
       {kPeopleJson},
       1,
       kNothing},
      {"start page: reset mid-body",
       "generate",
       {relogin, fault("start", "cut")},
       kSendError,
       {kPeopleJson},
       1,
       kNothing},
      {"introspect: ill-formed UTF-8",
       "generate",
       {relogin, fault("introspect", "bad_utf8")},
       kDecodeError,
       {kPeopleJson},
       1,
       kNothing},
      {"introspect: not JSON",
       "generate",
       {relogin, fault("introspect", "not_json")},
       kDecodeError,
       {kPeopleJson},
       1,
       kNothing},
      {"introspect: body stalls past the time limit",
       "generate",
       {relogin, fault("introspect", "stall", 1, 5000)},
       kSendError,
       {kPeopleJson},
       1,
       kNothing,
       kShortTimeLimit,
       Build::Testing},
      {"identify: ill-formed UTF-8",
       "generate",
       {relogin, fault("identify", "bad_utf8")},
       kDecodeError,
       {kPeopleJson},
       1,
       kNothing},
      {"identify: reset mid-body",
       "generate",
       {relogin, fault("identify", "cut")},
       kSendError,
       {kPeopleJson},
       1,
       kNothing},
      {"answer: ill-formed UTF-8",
       "generate",
       {relogin, fault("answer", "bad_utf8")},
       kDecodeError,
       {kPeopleJson},
       1,
       kNothing},
      {"answer: not JSON",
       "generate",
       {relogin, fault("answer", "not_json")},
       kDecodeError,
       {kPeopleJson},
       1,
       kNothing},
      // The success link's answer is dropped unread; only a request without an answer fails.
      {"success link: ill-formed UTF-8",
       "generate",
       {relogin, fault("idp_callback", "bad_utf8")},
       "",
       {kPeopleJson},
       1,
       kAll},
      {"success link: reset mid-body",
       "generate",
       {relogin, fault("idp_callback", "cut")},
       kSendError,
       {kPeopleJson},
       1,
       kNothing},
      {"authtoken: ill-formed UTF-8",
       "generate",
       {relogin, fault("authtoken", "bad_utf8")},
       kDecodeError,
       {kPeopleJson},
       1,
       kNothing},
      {"authtoken: not JSON",
       "generate",
       {relogin, fault("authtoken", "not_json")},
       kDecodeError,
       {kPeopleJson},
       1,
       kNothing},
      {"authtoken: reset mid-body",
       "generate",
       {relogin, fault("authtoken", "cut")},
       kSendError,
       {kPeopleJson},
       1,
       kNothing},
  });
}

TEST(Faults, RelayFloodIsDrainedAndALineStillStopsTheBridge) {
  // Twenty thousand messages, one write each, as fast as the socket takes them; after a
  // pause one last message, which the bridge must still take apart and log.
  json steps = json::array();
  for (int i = 1; i <= 20000; ++i) {
    json message = {{"sender", "Flood"}, {"content", "Message " + std::to_string(i)}, {"chat_id", "zone-1"}};
    steps.push_back({{"send", message.dump() + "\n"}});
  }
  steps.push_back({{"sleep_ms", 1000}});
  steps.push_back({{"send", R"({"sender":"Flood","content":"last","chat_id":"zone-1"})"}});
  SandboxRelay relay(steps.dump());

  Sandbox sandbox({.args = {"--persons", "12", "--zones", "2", "--candidates", "2"}});
  Populated populated;
  ASSERT_NO_FATAL_FAILURE(populate(sandbox, populated, relay.address()));
  sandbox.reset();

  const std::string last = R"(Message { sender: "Flood", content: "last", chat_id: "zone-1" })";
  ProcessOptions options;
  size_t scanned = 0;
  bool typed = false;
  options.respond = [&](const std::string&, const std::string& err) -> std::string {
    if (typed) return "";
    bool seen = err.find(last, scanned > last.size() ? scanned - last.size() : 0) != std::string::npos;
    scanned = err.size();
    if (!seen) return "";
    typed = true;
    return "q\n";
  };
  ProcessResult r = run_command(sandbox, populated.work, "velloc", {}, options);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(typed) << r.err.substr(r.err.size() > 2000 ? r.err.size() - 2000 : 0);
  EXPECT_FALSE(contains(r.out, kErrorPrefix)) << r.out;
  EXPECT_FALSE(contains(r.err, "Velloc stopped sending data!"));
  EXPECT_FALSE(contains(r.err, "non-utf8"));
  EXPECT_TRUE(contains(r.err, "INFO  tidewell::velloc] Disconnecting from Velloc...\n"));
  // Reads that hold several flood messages at once are dropped by design; how many flood
  // messages arrive alone depends on scheduling (few under a sanitizer build), so only the
  // last one, sent after a pause, is certain to be logged.
  EXPECT_GE(count(r.err, "Recieved message from Velloc: Message { sender: \"Flood\""), 1u);
  EXPECT_EQ(relay.connections(), 1);
  EXPECT_EQ(sandbox.count("start") + sandbox.count("people") + sandbox.count("timeline"), 0);
  expect_nothing_lost(populated, populated.work, kNothing);
}

}  // namespace
}  // namespace tidewell::testing::faults_test
