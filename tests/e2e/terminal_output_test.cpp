// What reaches the user's terminal: service texts with their control characters escaped
// (while the saved report keeps them exactly), and the progress bar, which shows the first
// person as soon as its request starts and stays drawn complete when the command ends.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "process.hpp"
#include "programs.hpp"
#include "pty.hpp"
#include "sandbox.hpp"
#include "temp_dir.hpp"

namespace tidewell::testing::terminal_output_test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr std::uint64_t kMission = 5150;
constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kDay = 24 * 60 * kMinute;

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

json person(const std::string& guid, const std::string& first, json zone_name, const std::string& area,
            std::int64_t assigned) {
  return {{"personGuid", guid},     {"firstName", first},    {"zuzedaziStatusId", 20},
          {"personStatusId", 1},    {"missionId", kMission}, {"zoneId", 1},
          {"zoneName", zone_name},  {"areaName", area},      {"zuzedaziAssignedDate", assigned}};
}

json event(const std::string& kind, std::int64_t at) { return {{"timelineItemType", kind}, {"itemDate", at}}; }

std::map<std::string, std::string> program_env(const Sandbox& sandbox, const TempDir& dir) {
  fs::create_directories(dir.path() / "work");
  auto env = sandbox.env();
  env["WORKING_PATH"] = (dir.path() / "work").string();
  env["HOME"] = dir.path().string();
  return env;
}

ProcessResult run(const Sandbox& sandbox, const TempDir& dir, const std::string& word) {
  ProcessOptions options;
  options.args = {word};
  options.cwd = dir.path();
  options.env = program_env(sandbox, dir);
  options.timeout = 60s;
  return run_process(TIDEWELL_BINARY, options);
}

// A zone name, an area and first names that would retitle the window, ring the bell, colour
// the screen, move the cursor back or open a C1 control sequence if written raw.
TEST(ServiceText, ControlCharactersAreEscapedOnTheTerminalAndKeptInTheFile) {
  const std::string zone = "Zone \x1b]0;owned\x07";
  const std::string area = "Area\r1";
  const std::string first = "Ann\x1b[2J";
  const std::string c1 = "Ben\xc2\x9b" "31m";
  const std::int64_t assigned = now_ms() - 3 * kDay;
  Sandbox sandbox;
  sandbox.load_mission({{"missionId", kMission},
                        {"persons", {person("p1", first, zone, area, assigned), person("p2", c1, zone, area, assigned)}},
                        {"timelines",
                         {{"p1", {event("CONTACT", assigned - kDay + 5 * kMinute), event("NEW_ZUZEDAZI", assigned - kDay)}},
                          {"p2", json::array()}}}});
  TempDir dir;

  ProcessResult report = run(sandbox, dir, "report");
  EXPECT_EQ(report.exit_status, 0) << report.err;
  for (const char* raw : {"\x1b", "\x07", "\r", "\xc2\x9b"}) EXPECT_FALSE(contains(report.out, raw)) << report.out;
  EXPECT_TRUE(contains(report.out, "Zone \\u{1b}]0;owned\\u{7}\n - Area\\u{d}1\n")) << report.out;
  EXPECT_TRUE(contains(report.out, "  - Ann\\u{1b}[2J\n  - Ben\\u{9b}31m\n")) << report.out;

  // The saved report keeps the exact text.
  fs::path reports = dir.path() / "work/reports";
  ASSERT_TRUE(fs::is_directory(reports));
  json saved = json::parse(std::ifstream(fs::directory_iterator(reports)->path()));
  EXPECT_EQ(saved["zones"]["1"], zone);
  EXPECT_EQ(saved["people"]["1"][area], json::array({first, c1}));

  ProcessResult average = run(sandbox, dir, "average");
  EXPECT_EQ(average.exit_status, 0) << average.err;
  EXPECT_EQ(average.out, "Starting tidewell program... Checking environment...\nZone \\u{1b}]0;owned\\u{7}: 5\n");
}

// The last drawing of the bar in `output` (what follows its last erase-line sequence).
std::string last_drawing(const std::string& output) {
  auto at = output.rfind("\x1b[2K");
  return at == std::string::npos ? "" : output.substr(at + 4);
}

TEST(ProgressBar, ShowsTheFirstPersonAtOnceAndStaysCompleteAtTheEnd) {
  const std::int64_t assigned = now_ms() - 3 * kDay;
  json persons = json::array({person("p1", "Ann", "North", "A", assigned), person("p2", "Ben", "North", "A", assigned),
                              person("p3", "Cy", nullptr, "A", assigned)});
  Sandbox sandbox;
  sandbox.load_mission({{"missionId", kMission},
                        {"persons", persons},
                        {"timelines", {{"p1", json::array()}, {"p2", json::array()}, {"p3", json::array()}}}});
  for (const char* word : {"generate", "average"}) {
    SCOPED_TRACE(word);
    sandbox.reset();
    // A slow first timeline: the bar must say 1/3 while it is awaited.
    sandbox.inject_fault({"timeline", "slow", 1, 600});
    TempDir dir;
    PtyOptions options;
    options.args = {word};
    options.cwd = dir.path();
    options.env = program_env(sandbox, dir);
    PtyProcess p(TIDEWELL_BINARY, options);
    EXPECT_TRUE(p.wait_for("] 1/3 ", 30s)) << p.output();
    ASSERT_EQ(p.wait_exit(30s), 0);
    // The person without a zone name is passed over by average; the bar still ends complete.
    std::string drawing = last_drawing(p.output());
    EXPECT_TRUE(contains(drawing, "] 3/3 100% ")) << p.output();
    EXPECT_TRUE(contains(drawing, "\r\n")) << "the bar's line is ended, not erased\n" << p.output();
  }
}

}  // namespace
}  // namespace tidewell::testing::terminal_output_test
