// `tidewell report` and `tidewell generate` end to end: the built program against the sandbox
// over TLS, with missions whose instants sit a minute either side of each boundary of the
// real clock, and the progress bar on pipes and on a real pseudo-terminal.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "people.hpp"
#include "process.hpp"
#include "program.hpp"
#include "programs.hpp"
#include "pty.hpp"
#include "runner.hpp"
#include "sandbox.hpp"
#include "temp_dir.hpp"

namespace tidewell::testing::report_test {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Failures are looked for behind this prefix on standard output, not on standard error; a broken
// saved report must give it straight after the start line.
const std::string kErrorPrefix = "Ran into an error while processing: ";
// The same id goes into the persons and into the mission document that carries them.
constexpr std::uint64_t kMission = 5150;

// Instants are in milliseconds, so kHour is 60 * 60'000 = 3'600'000. std::time_t values in this
// file are in seconds and must not be mixed with these.
constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kHour = 60 * kMinute;

// The cases fill this aggregate by position, so reordering fields would silently change them. The
// defaults describe someone the program asks about once the assignment is old enough. The zone and
// area fields are json rather than int and string so that a case can pass nullptr for a null.
struct PersonFixture {
  std::string guid;
  std::string first;
  std::int64_t assigned;  // milliseconds since the epoch
  int zuzedazi = 20;
  int status = 1;
  json zone_id = 1;
  json zone_name = "Zone A";
  json area = "Area 1";
};

json person(const PersonFixture& p) {
  return ServedPerson{p.guid,    p.first,     p.assigned, p.zuzedazi, p.status,
                      p.zone_id, p.zone_name, p.area,     nullptr,    kMission}
      .json();
}

// Both values go out in an object, and `at` is in milliseconds like the assignment instants, so
// the two can be set against the same `now`.
json event(const std::string& kind, std::int64_t at) { return {{"timelineItemType", kind}, {"itemDate", at}}; }

// Uses the local time zone of the test process. The text takes 10 characters and a terminator,
// which fits the 16-byte buffer.
std::string local_date(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

// The reports in `work`/reports.
std::size_t reports_in(const std::filesystem::path& work) {
  std::error_code ec;
  auto it = std::filesystem::directory_iterator(work / "reports", ec);
  return ec ? 0 : static_cast<std::size_t>(std::distance(it, std::filesystem::directory_iterator()));
}

// The one file in work/reports, which must be named by today's local date.
std::filesystem::path todays_report(const TempDir& dir) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "work/reports")) {
    files.push_back(entry.path());
  }
  // ASSERT_EQ returns nothing and so cannot stand in a function with a result. The check therefore
  // records the failure and goes on, and an empty folder gives an empty path instead of an access
  // to files[0].
  EXPECT_EQ(files.size(), 1u);
  if (files.empty()) return {};
  std::string name = files[0].filename().string();
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{4}-\d{2}-\d{2}\.json)"))) << name;
  // The date when the file was saved: now, or a minute ago for a run across midnight.
  std::time_t now = std::time(nullptr);
  // A file saved at 23:59:50 and checked at 00:00:20 bears yesterday's date; now - 60 is 23:59:20,
  // which still gives that date.
  EXPECT_TRUE(name == local_date(now) + ".json" || name == local_date(now - 60) + ".json") << name;
  return files[0];
}

// Keeps the order of the sandbox's log and any repeats, so comparing with an expected list checks
// the order and the number of requests as well as who was asked for.
std::vector<std::string> timeline_targets(Sandbox& sandbox) {
  std::vector<std::string> targets;
  for (const json& r : sandbox.requests("timeline")) targets.push_back(r["target"].get<std::string>());
  return targets;
}

std::string timeline_target(const std::string& guid) { return "/services/progress/timeline/" + guid; }

TEST(ReportCommand, CandidateAndContactRulesAtTheirBoundaries) {
  const std::int64_t now = now_ms();
  const std::int64_t overdue = now - 48 * kHour - kMinute;  // just past the 48-hour span
  const std::int64_t recent = now - 48 * kHour + kMinute;   // just inside it
  struct Case {
    PersonFixture person;
    json timeline;
    bool candidate;
    bool reported;
  };
  const json none = json::array();
  const std::vector<Case> cases = {
      {{"p-old", "Olga", overdue}, none, true, true},
      {{"p-fresh", "Fred", recent}, none, false, false},
      {{"p-closed", "Cleo", overdue, 30}, none, false, false},
      {{"p-status4", "Fern", overdue, 10, 4}, none, true, true},
      {{"p-status6", "Sam", overdue, 20, 6}, none, false, false},
      {{"p-status20", "Tia", overdue, 20, 20}, none, false, false},
      {{"p-status201", "Uma", overdue, 20, 201}, none, false, false},
      {{"p-new-first", "Nina", overdue},
       {event("PERSON_TASK", now - kHour), event("NEW_ZUZEDAZI", now - 50 * kHour), event("CONTACT", now - kHour)},
       true,
       true},
      {{"p-teach47", "Ted", overdue, 20, 1, 1, "Zone Z"},
       {event("SACRAMENT", now - kHour), event("TEACHING", now - 47 * kHour), event("NEW_ZUZEDAZI", now - 60 * kHour)},
       true,
       false},
      {{"p-contact49", "Cora", overdue},
       {event("CONTACT", now - 49 * kHour), event("NEW_ZUZEDAZI", now - 50 * kHour)},
       true,
       true},
      {{"p-contact-inside", "Ida", overdue}, {event("CONTACT", recent)}, true, false},
      {{"p-contact-outside", "Otto", overdue}, {event("CONTACT", overdue)}, true, true},
      {{"p-contact-future", "Finn", overdue}, {event("CONTACT", now + kHour)}, true, false},
      {{"p-other-kinds", "Opal", overdue, 20, 1, 2, nullptr, nullptr},
       {event("SACRAMENT", now - kHour), event("PERSON_TASK", now - 2 * kHour),
        event("EMAIL_SUBSCRIPTION", now - 3 * kHour), event("STOPPED_TEACHING", now - 4 * kHour)},
       true,
       true},
      {{"p-later-label", "Lena", overdue, 20, 1, 1, "Zone Z", "Area 2"}, none, true, true},
      {{"p-unassigned", "Una", overdue, 20, 1, nullptr, "Zone A", "Area 1"}, none, true, true},
  };
  json persons = json::array(), timelines = json::object();
  std::vector<std::string> expected_requests, reported;
  for (const Case& c : cases) {
    persons.push_back(person(c.person));
    timelines[c.person.guid] = c.timeline;
    if (c.candidate) expected_requests.push_back(timeline_target(c.person.guid));
    if (c.reported) reported.push_back(c.person.first);
  }
  Sandbox sandbox;
  sandbox.load_mission({{"missionId", kMission}, {"persons", persons}, {"timelines", timelines}});
  TempDir dir;

  ProcessResult r = run_tidewell(sandbox, dir, "report", {{"TIDEWELL_LOG", "info"}});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out.rfind(kStartLine, 0), 0u) << r.out;
  EXPECT_EQ(r.out.find(kErrorPrefix), std::string::npos) << r.out;
  // Every candidate is counted, also those later found contacted.
  EXPECT_NE(r.err.find(" INFO  tidewell] " + std::to_string(expected_requests.size()) + " uncontacted referrals\n"),
            std::string::npos)
      << r.err;
  const std::filesystem::path saved_to = todays_report(dir);
  // The working directory as WORKING_PATH gives it, then the report's name in it.
  const std::string saved_as =
      (dir.path() / "work").string() + shown_relative("/reports/" + saved_to.filename().string());
  EXPECT_NE(r.err.find(" INFO  tidewell::report] Saved report to \"" + saved_as + "\"\n"), std::string::npos) << r.err;
  // Timelines only for the candidates, once each, in list order.
  EXPECT_EQ(timeline_targets(sandbox), expected_requests);

  // Where each reported name is filed.
  json expected = {{"people",
                    {{"1", {{"Area 1", {"Olga", "Fern", "Nina", "Cora", "Otto"}}, {"Area 2", {"Lena"}}}},
                     {"2", {{"NO AREA", {"Opal"}}}}}},
                   {"zones", {{"1", "Zone A"}, {"2", "2"}}},
                   {"unassigned", {"Una"}}};
  json saved = json::parse(dir.read("work/reports/" + saved_to.filename().string()));
  EXPECT_EQ(saved, expected);
  std::vector<std::string> names = saved["unassigned"];
  for (const auto& [zone, areas] : saved["people"].items()) {
    for (const auto& [area, list] : areas.items()) names.insert(names.end(), list.begin(), list.end());
  }
  std::sort(names.begin(), names.end());
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(names, reported);
}

TEST(ReportCommand, GeneratesOnceAnswersFromTodaysFileAndGenerateReplacesIt) {
  const std::int64_t now = now_ms();
  const std::int64_t overdue = now - 72 * kHour;
  json persons = json::array({person({"p-ann", "Ann", overdue}), person({"p-ben", "Ben", overdue})});
  json both_uncontacted = {{"p-ann", json::array()}, {"p-ben", json::array()}};
  Sandbox sandbox;
  sandbox.load_mission({{"missionId", kMission}, {"persons", persons}, {"timelines", both_uncontacted}});
  TempDir dir;

  const std::string first_text =
      "Zone A\n - Area 1\n\nZone A\n\n - Area 1\n  - Ann\n  - Ben\n\n\nUnassigned Zuzedazis\n";
  ProcessResult first = run_tidewell(sandbox, dir, "report");
  EXPECT_EQ(first.exit_status, 0);
  EXPECT_EQ(first.out, kStartLine + first_text);
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(sandbox.count("timeline"), 2);
  const std::filesystem::path file = todays_report(dir);
  const std::string saved = dir.read("work/reports/" + file.filename().string());
  EXPECT_EQ(saved, R"({"people":{"1":{"Area 1":["Ann","Ben"]}},"zones":{"1":"Zone A"},"unassigned":[]})");

  // Today's file answers: the same text, no timeline request.
  sandbox.reset();
  ProcessResult second = run_tidewell(sandbox, dir, "report");
  EXPECT_EQ(second.exit_status, 0);
  EXPECT_EQ(second.out, first.out);
  EXPECT_EQ(sandbox.count("timeline"), 0);

  // Ben has been contacted since: generate prints nothing and replaces the file.
  sandbox.load_mission({{"missionId", kMission},
                        {"persons", persons},
                        {"timelines", {{"p-ann", json::array()}, {"p-ben", {event("TEACHING", now - kHour)}}}}});
  sandbox.reset();
  ProcessResult generated = run_tidewell(sandbox, dir, "generate");
  EXPECT_EQ(generated.exit_status, 0);
  EXPECT_EQ(generated.out, kStartLine);
  EXPECT_EQ(generated.err, "");
  EXPECT_EQ(sandbox.count("timeline"), 2);
  EXPECT_EQ(todays_report(dir), file);
  EXPECT_EQ(dir.read("work/reports/" + file.filename().string()),
            R"({"people":{"1":{"Area 1":["Ann"]}},"zones":{"1":"Zone A"},"unassigned":[]})");

  sandbox.reset();
  ProcessResult after = run_tidewell(sandbox, dir, "report");
  EXPECT_EQ(after.out, kStartLine + "Zone A\n - Area 1\n\nZone A\n\n - Area 1\n  - Ann\n\n\nUnassigned Zuzedazis\n");
  EXPECT_EQ(sandbox.count("timeline"), 0);

  // A broken file of today fails the command (status 1) until generate replaces it.
  const std::vector<std::string> broken_files = {"", R"({"people":{},"zones":{}})",
                                                 R"({"people":{"x":{}},"zones":{},"unassigned":[]})"};
  for (const std::string& broken : broken_files) {
    dir.write("work/reports/" + file.filename().string(), broken);
    sandbox.reset();
    ProcessResult failed = run_tidewell(sandbox, dir, "report");
    EXPECT_EQ(failed.exit_status, 1) << broken;
    EXPECT_EQ(failed.out.rfind(kStartLine + kErrorPrefix, 0), 0u) << failed.out;
    EXPECT_EQ(failed.out.back(), '\n');
    EXPECT_EQ(failed.out.find("Unassigned Zuzedazis"), std::string::npos) << failed.out;
    EXPECT_EQ(sandbox.count("timeline"), 0) << broken;
    EXPECT_EQ(dir.read("work/reports/" + file.filename().string()), broken);
  }
  EXPECT_EQ(run_tidewell(sandbox, dir, "generate").out, kStartLine);
  EXPECT_EQ(run_tidewell(sandbox, dir, "report").out, after.out);
}

// The worked example: Ann and Ben in zone A, Dee without a zone, all three assigned 50 hours
// ago and never contacted.
void load_worked_example(Sandbox& sandbox) {
  // 50 hours is two hours past the 48-hour limit, so a slow run cannot change who is listed.
  const std::int64_t overdue = now_ms() - 50 * kHour;
  // Dee's 20 and 1 repeat the defaults because positional initialisation must pass them to reach
  // the three null zone and area fields.
  json persons = json::array({person({"p-ann", "Ann", overdue}), person({"p-ben", "Ben", overdue}),
                              person({"p-dee", "Dee", overdue, 20, 1, nullptr, nullptr, nullptr})});
  sandbox.load_mission({{"missionId", kMission},
                        {"persons", persons},
                        {"timelines", {{"p-ann", json::array()}, {"p-ben", json::array()}, {"p-dee", json::array()}}}});
}

TEST(ReportCommand, PrintsTheWorkedExampleExactly) {
  Sandbox sandbox;
  load_worked_example(sandbox);
  TempDir dir;
  ProcessResult r = run_tidewell(sandbox, dir, "report");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, kStartLine +
                       "Zone A\n"
                       " - Area 1\n"
                       "\n"
                       "Zone A\n"
                       "\n"
                       " - Area 1\n"
                       "  - Ann\n"
                       "  - Ben\n"
                       "\n"
                       "\n"
                       "Unassigned Zuzedazis\n"
                       "  - Dee\n");
  // Standard error is a pipe here: no progress bar, not even a carriage return.
  EXPECT_EQ(r.err, "");
}

// The screen a terminal shows after `output`: printable text, carriage return, line feed and
// the erase-in-line sequences; other escape sequences are passed over.
std::vector<std::string> screen_of(const std::string& output) {
  // Starts with one row so that rows[row] exists from the first character on. `row` stays below
  // rows.size() and `col` may lie beyond the end of its row.
  std::vector<std::string> rows(1);
  std::size_t row = 0, col = 0;
  for (std::size_t i = 0; i < output.size(); ++i) {
    char c = output[i];
    if (c == '\r') {
      // Moves the cursor without erasing: "abc\rX" gives "Xbc". This is how remains of a longer
      // bar would show up in a report line.
      col = 0;
    } else if (c == '\n') {
      // The column is kept, as for a bare line feed; a new line starts at the left because a
      // carriage return comes with it.
      if (++row == rows.size()) rows.emplace_back();
    } else if (c == '\x1b' && i + 1 < output.size() && output[i + 1] == '[') {
      // Finds the final byte, from '@' to '~'. For ESC [ 2 K the scan starts at '2' and stops at
      // 'K', which leaves "2" as the parameters.
      std::size_t end = i + 2;
      while (end < output.size() && !(output[end] >= '@' && output[end] <= '~')) ++end;
      // A sequence cut off by the end of the output has no final byte, and output[end] would be
      // out of range.
      if (end == output.size()) break;
      std::string params = output.substr(i + 2, end - i - 2);
      if (output[end] == 'K') {
        if (params == "2") rows[row].clear();
        // Erases from the cursor on: "abcdef" with the cursor at 2 becomes "ab". Without std::min
        // a cursor beyond the text would lengthen the row instead.
        if (params.empty() || params == "0") rows[row].resize(std::min(col, rows[row].size()));
      }
      i = end;
    } else if (c == '\x1b') {
      ++i;  // a two-byte escape
    } else {
      // Pads with spaces when the cursor is beyond the text, as after a cleared row. Columns count
      // bytes, so a multi-byte character takes several.
      if (rows[row].size() <= col) rows[row].resize(col + 1, ' ');
      rows[row][col++] = c;
    }
  }
  return rows;
}

TEST(ReportCommand, TerminalShowsTheBarThenTheReportOnACleanLine) {
  Sandbox sandbox;
  load_worked_example(sandbox);
  // Slow timelines so that the bar is redrawn while they come in.
  sandbox.inject_fault({"timeline", "slow", 3, 120});
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "work");
  PtyOptions options;
  options.args = {"report"};
  options.cwd = dir.path();
  options.env = sandbox.env();
  options.env["WORKING_PATH"] = (dir.path() / "work").string();
  options.env["HOME"] = dir.path().string();
  PtyProcess p(TIDEWELL_BINARY, options);
  ASSERT_EQ(p.wait_exit(30s), 0);
  const std::vector<std::string> expected = {
      "Zone A", " - Area 1", "", "Zone A", "", " - Area 1", "  - Ann", "  - Ben", "", "", "Unassigned Zuzedazis",
      "  - Dee"};

  // What the terminal shows, on both systems: the bar left complete, then the report from the
  // start of a row of its own.
  const Screen& screen = p.screen();
  const std::string text = shown(p);
  EXPECT_GE(screen.times_shown("3/3"), 1u) << text;
  EXPECT_GE(screen.times_shown("ETA"), 1u) << text;
  const std::vector<std::string> transcript = screen.transcript();
  auto zone = std::find(transcript.begin(), transcript.end(), "Zone A");
  ASSERT_NE(zone, transcript.end()) << text;
  EXPECT_EQ(std::vector<std::string>(zone, transcript.end()), expected) << text;

  // The bytes the POSIX console writes.
  if (on_posix()) {
    const std::string output = p.output();
    EXPECT_NE(output.find("3/3"), std::string::npos) << output;
    EXPECT_NE(output.find("ETA"), std::string::npos) << output;
    std::vector<std::string> rows = screen_of(output);
    auto first = std::find(rows.begin(), rows.end(), "Zone A");
    ASSERT_NE(first, rows.end()) << output;
    std::vector<std::string> report(first, rows.end());
    std::vector<std::string> with_the_last_line_ended = expected;
    with_the_last_line_ended.push_back("");
    EXPECT_EQ(report, with_the_last_line_ended) << output;
  }
}

// A working directory named beyond ASCII (below a user folder such as C:\\Users\\José) is the
// folder WORKING_PATH names.
TEST(ReportCommand, AWorkingDirectoryNamedBeyondAsciiIsTheOneUsed) {
  Sandbox sandbox({.args = {"--persons", "12", "--zones", "2", "--candidates", "3"}});
  TempDir dir;
  const std::filesystem::path work = dir.path() / "Jos\u00e9 \u0434\u0430\u043d\u043d\u044b\u0435";
  std::filesystem::create_directories(work);
  ProcessResult r = run_tidewell(sandbox, dir, "generate", {{"WORKING_PATH", work.string()}});
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(reports_in(work), 1u);
  EXPECT_EQ(reports_in(dir.path() / "work"), 0u);
}

// This build's own program and the program under test (under Wine: tidewell.exe), run one
// after the other against one sandbox, write the same report file byte for byte and print the
// same report. Against this build's own program alone, it shows that two runs agree.
TEST(ReportCommand, TheProgramUnderTestWritesWhatThisBuildsProgramWrites) {
  Sandbox sandbox({.args = {"--persons", "200", "--seed", "7"}});
  const std::map<std::string, std::string> quiet = {{"TIDEWELL_LOG", "warn"}};
  TempDir here;
  std::filesystem::create_directories(here.path() / "work");
  std::map<std::string, std::string> env = sandbox.env();
  env["WORKING_PATH"] = (here.path() / "work").string();
  env["HOME"] = here.path().string();
  env.insert(quiet.begin(), quiet.end());
  ProcessOptions options;
  options.args = {"generate"};
  options.cwd = here.path();
  options.env = env;
  const ProcessResult own = run_process(kTidewellBinary, options);
  ASSERT_EQ(own.exit_status, 0) << own.out << own.err;

  TempDir there;
  const ProcessResult tested = run_tidewell(sandbox, there, "generate", quiet);
  ASSERT_EQ(tested.exit_status, 0) << tested.out << tested.err;

  const std::filesystem::path report = todays_report(here);
  ASSERT_EQ(todays_report(there).filename(), report.filename());
  EXPECT_EQ(there.read("work/reports/" + report.filename().string()),
            here.read("work/reports/" + report.filename().string()));
  EXPECT_EQ(tested.out, own.out);
}

}  // namespace
}  // namespace tidewell::testing::report_test
