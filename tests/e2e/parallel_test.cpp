// Several timeline requests in flight (TIDEWELL_PARALLEL_REQUESTS) end to end: the built
// program against a sandbox that answers after a delay, as a distant service does. The files
// and averages must be those of one request at a time, the sandbox must never see more
// requests at once than allowed, and failures must cost one sign-in per round.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process.hpp"
#include "programs.hpp"
#include "sandbox.hpp"
#include "temp_dir.hpp"

namespace tidewell::testing::parallel_test {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

const std::string kStartLine = "Starting tidewell program... Checking environment...\n";
const std::string kErrorPrefix = "Ran into an error while processing: ";
constexpr std::uint64_t kMission = 5150;

// The program run on pipes with `parallel` requests in flight, working in `dir`/`work`.
ProcessResult run_tidewell(const Sandbox& sandbox, const TempDir& dir, const std::string& word, int parallel,
                           const std::string& work = "work") {
  std::filesystem::create_directories(dir.path() / work);
  ProcessOptions options;
  options.args = {word};
  options.cwd = dir.path();
  options.env = sandbox.env();
  options.env["WORKING_PATH"] = (dir.path() / work).string();
  options.env["HOME"] = dir.path().string();
  options.env["TIDEWELL_PARALLEL_REQUESTS"] = std::to_string(parallel);
  options.timeout = 120s;
  return run_process(TIDEWELL_BINARY, options);
}

// The content of the one file in `folder`.
std::string only_file(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
  EXPECT_EQ(files.size(), 1u) << folder;
  if (files.size() != 1) return "";
  std::ifstream in(files[0], std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool has_files(const std::filesystem::path& folder) {
  return std::filesystem::exists(folder) && !std::filesystem::is_empty(folder);
}

// The endpoints of the logged requests, oldest first.
std::vector<std::string> endpoints_in_order(Sandbox& sandbox) {
  std::vector<std::string> names;
  for (const json& r : sandbox.requests()) names.push_back(r["endpoint"].get<std::string>());
  return names;
}

int requests_for(Sandbox& sandbox, const std::string& guid) {
  int n = 0;
  for (const json& r : sandbox.requests("timeline"))
    if (r["target"] == "/services/progress/timeline/" + guid) ++n;
  return n;
}

TEST(ParallelRequests, SameReportContactTimesAndAveragesAtOneAndEight) {
  // A generated mission: persons of every status, timelines of every kind, some contacted.
  Sandbox sandbox({.args = {"--persons", "240", "--latency-ms", "20"}});
  const json mission = sandbox.mission_summary();
  ASSERT_GT(mission["candidates"].get<int>(), 40) << mission;
  TempDir dir;

  struct Outcome {
    std::string report, contacts, averages;
    int in_flight_max = 0;
    int timelines = 0;
  };
  auto run = [&](int parallel) {
    const std::string work = "work-" + std::to_string(parallel);
    sandbox.reset();
    Outcome outcome;
    ProcessResult generated = run_tidewell(sandbox, dir, "generate", parallel, work);
    EXPECT_EQ(generated.out, kStartLine) << "N=" << parallel;
    EXPECT_EQ(generated.err, "");
    ProcessResult averaged = run_tidewell(sandbox, dir, "average", parallel, work);
    EXPECT_EQ(averaged.exit_status, 0);
    EXPECT_EQ(averaged.out.find(kErrorPrefix), std::string::npos) << averaged.out;
    outcome.averages = averaged.out;
    outcome.report = only_file(dir.path() / work / "reports");
    outcome.contacts = dir.read(work + "/contact_times.csv");
    outcome.in_flight_max = sandbox.timeline_in_flight_max();
    outcome.timelines = sandbox.count("timeline");
    return outcome;
  };
  const Outcome one = run(1), eight = run(8);

  EXPECT_EQ(eight.report, one.report);
  EXPECT_EQ(eight.contacts, one.contacts);
  EXPECT_EQ(eight.averages, one.averages);
  EXPECT_EQ(eight.timelines, one.timelines) << "one request per person, whatever N";
  EXPECT_NE(one.report.find("\"people\":{\""), std::string::npos) << one.report;
  EXPECT_NE(one.contacts, "");
  EXPECT_EQ(one.in_flight_max, 1);
  EXPECT_GT(eight.in_flight_max, 1);
  EXPECT_LE(eight.in_flight_max, 8);
}

TEST(ParallelRequests, InFlightReachesTheSettingAndNeverExceedsIt) {
  // Answers slow enough that every request of a round is still open when the last one of the
  // round arrives, even on a busy machine or under a sanitizer.
  Sandbox sandbox({.args = {"--persons", "60", "--candidates", "40", "--latency-ms", "400"}});
  TempDir dir;
  for (int parallel : {3, 8}) {
    sandbox.reset();
    const std::string work = "work-" + std::to_string(parallel);
    ProcessResult generated = run_tidewell(sandbox, dir, "generate", parallel, work);
    EXPECT_EQ(generated.out, kStartLine) << "N=" << parallel;
    EXPECT_EQ(sandbox.timeline_in_flight_max(), parallel);
  }
}

TEST(ParallelRequests, SessionRevokedMidRunCostsOneSignInAndTheReportIsRight) {
  Sandbox sandbox({.args = {"--persons", "300", "--candidates", "200", "--latency-ms", "30"}});
  TempDir dir;
  // Signs in, caches the people list and gives the expected report.
  ASSERT_EQ(run_tidewell(sandbox, dir, "generate", 8).out, kStartLine);
  const std::string expected = only_file(dir.path() / "work/reports");

  sandbox.reset();
  std::future<ProcessResult> running =
      std::async(std::launch::async, [&] { return run_tidewell(sandbox, dir, "generate", 8); });
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (sandbox.count("timeline") < 60 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(5ms);
  sandbox.revoke();
  ProcessResult result = running.get();

  EXPECT_EQ(result.out, kStartLine);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(sandbox.count("answer"), 1) << "one sign-in for the whole round of failures";
  const int timelines = sandbox.count("timeline");
  EXPECT_GT(timelines, 200) << "the revocation came after the run";
  EXPECT_LE(timelines, 208) << "only the requests in flight failed and were asked again";
  EXPECT_LE(sandbox.timeline_in_flight_max(), 8);
  EXPECT_EQ(only_file(dir.path() / "work/reports"), expected);
}

TEST(ParallelRequests, PersonFailingThreeTimesEndsWithMaxTriesAndSavesNothing) {
  const std::int64_t overdue =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count() -
      72 * 3'600'000;
  json persons = json::array();
  json timelines = json::object();
  for (std::string guid : {"p-a", "p-b", "p-c", "p-d"}) {
    persons.push_back({{"personGuid", guid},
                       {"firstName", guid},
                       {"zuzedaziStatusId", 20},
                       {"personStatusId", 1},
                       {"missionId", kMission},
                       {"zoneId", 1},
                       {"zoneName", "Zone"},
                       {"areaName", "Area"},
                       {"zuzedaziAssignedDate", overdue}});
    timelines[guid] = json::array();
  }
  // Valid JSON, but no timeline: the answer of a service that refuses.
  timelines["p-b"] = json::object({{"error", "unavailable"}});
  Sandbox sandbox;
  sandbox.load_mission({{"missionId", kMission}, {"persons", persons}, {"timelines", timelines}});
  TempDir dir;

  ProcessResult result = run_tidewell(sandbox, dir, "generate", 8);
  // The last failure is the cause: the step and the URL it asked, what was wrong, the status.
  EXPECT_EQ(result.out, kStartLine + kErrorPrefix +
                            "Max tries exceeded\n\nCaused by:\n    0: Getting the timeline failed (GET " +
                            sandbox.service_origin() +
                            "/services/progress/timeline/p-b)\n    1: the response holds no "
                            "timeline\n    2: the answer was HTTP 200 (application/json)\n");
  EXPECT_EQ(requests_for(sandbox, "p-b"), 3);
  for (std::string guid : {"p-a", "p-c", "p-d"}) EXPECT_EQ(requests_for(sandbox, guid), 1) << guid;
  // The first sign-in only: the failed rounds follow it within a minute, so they pause instead.
  EXPECT_EQ(sandbox.count("answer"), 1);
  EXPECT_FALSE(has_files(dir.path() / "work/reports"));
}

TEST(ParallelRequests, SignInFailingInARetryRoundEndsTheCommandAtOnce) {
  Sandbox sandbox({.args = {"--persons", "200", "--latency-ms", "20"}});
  TempDir dir;
  // Signs in and caches the people list; the report is what a failed run must leave alone.
  ASSERT_EQ(run_tidewell(sandbox, dir, "generate", 8).out, kStartLine);
  const std::string report = only_file(dir.path() / "work/reports");

  for (const std::string word : {"generate", "average"}) {
    dir.write("work/contact_times.csv", "");  // every selected person is asked for
    sandbox.reset();
    sandbox.inject_fault({.endpoint = "timeline", .kind = "error"});
    sandbox.inject_fault({.endpoint = "answer", .kind = "refuse"});
    ProcessResult result = run_tidewell(sandbox, dir, word, 8);
    EXPECT_EQ(result.out, kStartLine + kErrorPrefix +
                              "The identity provider did not accept the user name and password.\nThe password "
                              "came from the environment variable CHURCH_PASSWORD. Set CHURCH_PASSWORD to the right "
                              "password where tidewell is started, or unset it to be asked for the password. If the "
                              "user name is wrong, correct CHURCH_USERNAME.\n\nCaused by:\n    missing field "
                              "`success` in the password response\n")
        << word;
    EXPECT_EQ(result.exit_status, 1) << word;
    // Nothing is asked of the service after the refused sign-in.
    std::vector<std::string> order = endpoints_in_order(sandbox);
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.back(), "answer") << word;
    EXPECT_EQ(sandbox.count("answer"), 1) << word;
    EXPECT_EQ(only_file(dir.path() / "work/reports"), report) << word;
    // `average` keeps the minutes it measured before the failure; `generate` never writes them.
    if (word == "generate") {
      EXPECT_EQ(dir.read("work/contact_times.csv"), "") << word;
    }
    std::istringstream lines(dir.read("work/contact_times.csv"));
    for (std::string line; std::getline(lines, line);)
      EXPECT_TRUE(std::regex_match(line, std::regex("[0-9a-f-]+,[0-9]+"))) << line;
  }
}

TEST(ParallelRequests, SettingOutsideOneToSixteenStopsStartUp) {
  for (const std::string value : {"0", "17", "-1", "abc", "", "4.5", " 8", "8 ", "0x8", "100000000000000000000"}) {
    ProcessOptions options;
    options.args = {"generate"};
    options.env["TIDEWELL_PARALLEL_REQUESTS"] = value;
    TempDir dir;
    options.cwd = dir.path();
    options.env["HOME"] = dir.path().string();
    ProcessResult result = run_process(TIDEWELL_BINARY, options);
    EXPECT_EQ(result.exit_status, 101) << value;
    EXPECT_EQ(result.out, kStartLine) << value;
    EXPECT_EQ(result.err,
              "Error: tidewell could not go on: TIDEWELL_PARALLEL_REQUESTS must be a whole number "
              "from 1 to 16: '" +
                  value + "'\n")
        << value;
  }
}

// A service that fails each person's first timeline request must not make the program sign in
// again and again: a failure right after a sign-in is asked again after a pause instead, so
// 200 candidates in rounds of eight cost a handful of sign-ins (one at a time, the same rule
// holds per person; that takes a pause per person and is left to the in-process tests).
TEST(ParallelRequests, FailingEachFirstRequestCostsAHandfulOfSignIns) {
  {
    const int parallel = 8;
    Sandbox sandbox({.args = {"--persons", "200", "--candidates", "200"}});
    ASSERT_GE(sandbox.mission_summary()["candidates"].get<int>(), 200);
    SandboxFault fault{"timeline", "error"};
    fault.first_per_target = true;
    sandbox.inject_fault(fault);
    TempDir dir;
    ProcessResult result = run_tidewell(sandbox, dir, "generate", parallel);
    EXPECT_EQ(result.out, kStartLine) << result.err;
    EXPECT_LE(sandbox.count("answer"), 5);
    EXPECT_EQ(sandbox.count("timeline"), 2 * sandbox.mission_summary()["candidates"].get<int>());
    EXPECT_TRUE(has_files(dir.path() / "work/reports"));
  }
}

}  // namespace
}  // namespace tidewell::testing::parallel_test
