// What reaches the user's terminal: service texts with their control characters escaped
// (while the saved report keeps them exactly), and the progress bar, which shows the first
// person as soon as its request starts, stays drawn complete when the command ends, keeps to
// one line of the terminal's width and lets log lines pass above it.

#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "process.hpp"
#include "programs.hpp"
#include "pty.hpp"
#include "runner.hpp"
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
  return {{"personGuid", guid},    {"firstName", first},    {"zuzedaziStatusId", 20},
          {"personStatusId", 1},   {"missionId", kMission}, {"zoneId", 1},
          {"zoneName", zone_name}, {"areaName", area},      {"zuzedaziAssignedDate", assigned}};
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
  const std::string c1 =
      "Ben\xc2\x9b"
      "31m";
  const std::int64_t assigned = now_ms() - 3 * kDay;
  Sandbox sandbox;
  sandbox.load_mission(
      {{"missionId", kMission},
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
  fs::directory_iterator saved_report(reports);
  ASSERT_NE(saved_report, fs::directory_iterator()) << "no report saved";
  json saved = json::parse(std::ifstream(saved_report->path()));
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
    EXPECT_TRUE(p.wait_for_screen("] 1/3 ", 30s)) << shown(p);
    ASSERT_EQ(p.wait_exit(30s), 0) << shown(p);
    // The person without a zone name is passed over by average; the bar still ends complete,
    // and what follows starts below it.
    const Screen& screen = p.screen();
    const Screen::Position bar = screen.find("] 3/3 100% ");
    ASSERT_GE(bar.row, 0) << shown(p);
    EXPECT_GT(screen.cursor().row, bar.row) << "the bar's line is ended, not erased\n" << shown(p);
    EXPECT_EQ(screen.cursor().column, 0) << shown(p);
    if (on_posix()) {
      std::string drawing = last_drawing(p.output());
      EXPECT_TRUE(contains(drawing, "] 3/3 100% ")) << p.output();
      EXPECT_TRUE(contains(drawing, "\r\n")) << "the bar's line is ended, not erased\n" << p.output();
    }
  }
}

// The rows a terminal shows for `output`, each as it stood just before it was erased or left
// by a line feed (so every drawing of the bar is one row), with its width in columns. Only
// what the program writes is understood: CR, LF, "erase line" and other CSI sequences
// (ignored); text is written where the cursor stands, and a row is not wrapped, so a row
// wider than the terminal stays visible as such.
struct Row {
  std::string text;
  std::size_t columns = 0;
};

std::vector<Row> terminal_rows(const std::string& output) {
  std::vector<Row> rows;
  Row row;
  std::size_t cursor = 0;
  auto leave = [&] {
    if (!row.text.empty()) rows.push_back(row);
  };
  for (std::size_t i = 0; i < output.size(); ++i) {
    const char c = output[i];
    if (c == '\r') {
      cursor = 0;
    } else if (c == '\n') {
      leave();
      row = {};
      cursor = 0;
    } else if (c == '\x1b' && i + 1 < output.size() && output[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < output.size() && !(output[end] >= 0x40 && output[end] <= 0x7e)) ++end;
      if (end < output.size() && output.compare(i, end + 1 - i, "\x1b[2K") == 0) {
        leave();
        row = {};
      }
      i = end;
    } else if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) {
      EXPECT_EQ(cursor, row.columns) << "text written over a row's earlier text:\n" << output;
      row.text += c;
      ++row.columns;
      ++cursor;
    } else {
      row.text += c;
    }
  }
  leave();
  return rows;
}

bool is_bar(const std::string& row) { return contains(row, "timelines "); }
bool is_log_line(const std::string& row) { return contains(row, "Z INFO  ") || contains(row, "Z WARN  "); }

// A row of a narrow terminal with log lines above the bar: a bar fits in the width (the last
// column left free), shares its row with no log line and starts it; a log line starts its row.
void expect_kept_to_its_line(const Row& row) {
  if (is_bar(row.text)) {
    EXPECT_LE(row.columns, 49u) << row.text;
    EXPECT_FALSE(is_log_line(row.text)) << "a log line glued to the bar: " << row.text;
    EXPECT_EQ(row.text.find("timelines ["), 0u) << "the bar starts its row: " << row.text;
  }
  if (is_log_line(row.text)) {
    EXPECT_EQ(row.text.front(), '[') << "a log line starts its row: " << row.text;
  }
}

// The characters of `row`, each one column.
std::size_t width(const std::string& row) {
  return static_cast<std::size_t>(
      std::count_if(row.begin(), row.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

// 50 columns, every timeline logged: the bar's drawings fit in the width (the last column
// left free) and no log line shares a row with the bar; after each log line the bar is drawn
// again below it.
TEST(ProgressBar, KeepsToItsLineInANarrowTerminalWithLogLinesAbove) {
  Sandbox sandbox({.args = {"--persons", "60", "--zones", "3", "--candidates", "25"}});
  TempDir dir;
  PtyOptions options;
  options.args = {"generate"};
  options.cwd = dir.path();
  options.env = program_env(sandbox, dir);
  options.env["TIDEWELL_LOG"] = "info";
  options.columns = 50;
  PtyProcess p(TIDEWELL_BINARY, options);
  // Every screen the terminal showed, as each piece of output left it.
  std::set<std::string> log_lines_under_which_the_bar_stood;
  int screens = 0;
  p.watch_screen([&](const Screen& screen) {
    ++screens;
    // Row by row: a log line wider than the terminal takes two rows (or more), the first one
    // starting with its time; the bar must fit in one.
    const std::vector<std::string> rows = screen.lines();
    for (std::size_t r = 0; r < rows.size(); ++r) {
      expect_kept_to_its_line({rows[r], width(rows[r])});
      if (is_bar(rows[r])) {
        std::size_t above = r;
        while (above > 0 && !is_log_line(rows[above - 1]) && !rows[above - 1].empty() && !is_bar(rows[above - 1]))
          --above;  // the rows a log line runs on to
        if (above > 0 && is_log_line(rows[above - 1])) {
          std::string log_line;
          for (std::size_t l = above - 1; l < r; ++l) log_line += rows[l];
          log_lines_under_which_the_bar_stood.insert(log_line);
        }
      }
    }
  });
  ASSERT_EQ(p.wait_exit(60s), 0) << shown(p);
  EXPECT_GT(log_lines_under_which_the_bar_stood.size(), 25u)
      << "the bar is drawn again after each log line, in " << screens << " screens\n"
      << shown(p);
  const std::vector<std::string> transcript = p.screen().transcript();
  EXPECT_GT(std::count_if(transcript.begin(), transcript.end(), [](const std::string& r) { return is_log_line(r); }),
            2 * 25)
      << shown(p);
  EXPECT_EQ(p.screen().times_shown("] 25/25 100% "), 1u) << shown(p);

  if (on_posix()) {
    int bars = 0, log_lines = 0;
    for (const Row& row : terminal_rows(p.output())) {
      expect_kept_to_its_line(row);
      bars += is_bar(row.text);
      log_lines += is_log_line(row.text);
    }
    EXPECT_GT(bars, 25) << "the bar is drawn again after each log line\n" << p.output();
    EXPECT_GT(log_lines, 2 * 25) << p.output();
    EXPECT_TRUE(contains(p.output(), "] 25/25 100% ")) << p.output();
  }
}

// The terminal is narrowed while the timelines are fetched: the drawings that follow fit the
// new width.
TEST(ProgressBar, FollowsTheTerminalWhenItIsResized) {
  Sandbox sandbox({.args = {"--persons", "40", "--zones", "2", "--candidates", "20"}});
  sandbox.inject_fault({"timeline", "slow", 1000, 150});
  TempDir dir;
  PtyOptions options;
  options.args = {"generate"};
  options.cwd = dir.path();
  options.env = program_env(sandbox, dir);
  options.columns = 100;
  PtyProcess p(TIDEWELL_BINARY, options);
  ASSERT_TRUE(p.wait_for("]  2/20 ", 30s)) << p.output();
  std::size_t widest_before = 0;
  for (const Row& row : terminal_rows(p.output()))
    if (is_bar(row.text)) widest_before = std::max(widest_before, row.columns);
  EXPECT_GT(widest_before, 60u) << "the bar uses a wide terminal";

  winsize size{};
  size.ws_row = 24;
  size.ws_col = 36;
  ASSERT_EQ(ioctl(p.master_fd(), TIOCSWINSZ, &size), 0);
  // A drawing under way as the terminal changed may still be the old width.
  const std::size_t resized_at = p.output(300ms).size();
  ASSERT_EQ(p.wait_exit(60s), 0) << p.output();
  int bars = 0;
  for (const Row& row : terminal_rows(p.output().substr(resized_at))) {
    if (!is_bar(row.text)) continue;
    ++bars;
    EXPECT_LE(row.columns, 35u) << row.text;
  }
  EXPECT_GT(bars, 3) << p.output();
}

}  // namespace
}  // namespace tidewell::testing::terminal_output_test
