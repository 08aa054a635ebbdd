// `tidewell average` end to end: the built program against the sandbox over TLS, measuring
// contact times from the timelines it serves and keeping them in contact_times.csv.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "people.hpp"
#include "process.hpp"
#include "program.hpp"
#include "sandbox.hpp"
#include "temp_dir.hpp"

namespace tidewell::testing::average_test {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr std::uint64_t kMission = 5150;
constexpr std::int64_t kSecond = 1000;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kDay = 24 * 60 * kMinute;

json person(const std::string& guid, std::int64_t assigned, json zone_id, json zone_name, int zuzedazi = 20,
            int status = 1) {
  return ServedPerson{guid, "F" + guid, assigned, zuzedazi, status, zone_id, zone_name, "Area", std::nullopt, kMission}
      .json();
}

json event(const std::string& kind, std::int64_t at) { return {{"timelineItemType", kind}, {"itemDate", at}}; }

// The lines of `text` (each ending in a line feed), sorted: the averages and the file come in
// no defined order.
std::vector<std::string> sorted_lines(const std::string& text) {
  EXPECT_TRUE(text.empty() || text.back() == '\n') << text;
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> timeline_targets(Sandbox& sandbox) {
  std::vector<std::string> targets;
  for (const json& r : sandbox.requests("timeline")) targets.push_back(r["target"].get<std::string>());
  return targets;
}

std::string target(const std::string& guid) { return "/services/progress/timeline/" + guid; }

TEST(AverageCommand, MeasuresSelectedPersonsPerZoneNameAndCachesTheirMinutes) {
  const std::int64_t now = now_ms();
  const std::int64_t assigned = now - kDay;
  const std::int64_t t0 = now - 2 * kDay;  // "12:00" of the worked timelines
  json persons = json::array({
      // CONTACT 12:30 then NEW_ZUZEDAZI 12:00: 30 minutes.
      person("n1", assigned, 1, "North"),
      // Another zone id with the same name: one zone, (30 + 31) / 2 = 30.
      person("n2", assigned, 2, "North"),
      // NEW_ZUZEDAZI 14:00, CONTACT 12:30, NEW_ZUZEDAZI 12:00: no contact time.
      person("s1", assigned, 3, "South"),
      // 90 seconds: 1 minute.
      person("s2", assigned, 3, "South"),
      // A contact dated before the last assignment: no contact time.
      person("s3", assigned, 3, "South"),
      // No zone name: passed over.
      person("z1", assigned, 4, nullptr),
      // Not selected: status 10, person status 6, assigned 42 days and a minute ago.
      person("x10", assigned, 5, "East", 10),
      person("x6", assigned, 5, "East", 20, 6),
      person("xold", now - 42 * kDay - kMinute, 5, "East"),
      // Assigned 42 days less a minute ago: selected.
      person("e1", now - 42 * kDay + kMinute, 5, "East"),
      // Known from the file: its timeline (7 minutes) is not asked for.
      person("w1", assigned, 6, "West"),
  });
  json timelines = {
      {"n1", {event("CONTACT", t0 + 30 * kMinute), event("NEW_ZUZEDAZI", t0)}},
      {"n2", {event("TEACHING", t0 + 31 * kMinute), event("SACRAMENT", t0 + 5 * kMinute), event("NEW_ZUZEDAZI", t0)}},
      {"s1",
       {event("NEW_ZUZEDAZI", t0 + 120 * kMinute), event("CONTACT", t0 + 30 * kMinute), event("NEW_ZUZEDAZI", t0)}},
      {"s2", {event("CONTACT", t0 + 90 * kSecond), event("NEW_ZUZEDAZI", t0)}},
      {"s3", {event("CONTACT", t0 - 10 * kMinute), event("NEW_ZUZEDAZI", t0)}},
      {"z1", {event("CONTACT", t0 + 3 * kMinute), event("NEW_ZUZEDAZI", t0)}},
      {"x10", {event("CONTACT", t0 + 3 * kMinute), event("NEW_ZUZEDAZI", t0)}},
      {"x6", {event("CONTACT", t0 + 3 * kMinute), event("NEW_ZUZEDAZI", t0)}},
      {"xold", {event("CONTACT", t0 + 3 * kMinute), event("NEW_ZUZEDAZI", t0)}},
      {"e1", {event("CONTACT", t0 + 5 * kMinute + 59 * kSecond), event("NEW_ZUZEDAZI", t0)}},
      {"w1", {event("CONTACT", t0 + 7 * kMinute), event("NEW_ZUZEDAZI", t0)}},
  };
  Sandbox sandbox;
  sandbox.load_mission({{"missionId", kMission}, {"persons", persons}, {"timelines", timelines}});
  TempDir dir;
  // Read tolerantly: the last duplicate wins, CRLF and a plus sign are fine, bad lines are
  // skipped; entries of persons not measured (x10, gone) are kept.
  dir.write("work/contact_times.csv", "w1,5\nx10,3\r\nw1,+100\r\nbad line\ns2, 4\ngone,9,extra\n");

  ProcessResult first = run_tidewell(sandbox, dir, "average");
  EXPECT_EQ(first.exit_status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  ASSERT_EQ(first.out.rfind(kStartLine, 0), 0u) << first.out;
  const std::vector<std::string> averages = {"East: 5", "North: 30", "South: 1", "West: 100"};
  EXPECT_EQ(sorted_lines(first.out.substr(kStartLine.size())), averages);
  EXPECT_EQ(timeline_targets(sandbox), (std::vector<std::string>{target("n1"), target("n2"), target("s1"), target("s2"),
                                                                 target("s3"), target("e1")}));
  EXPECT_EQ(sorted_lines(dir.read("work/contact_times.csv")),
            (std::vector<std::string>{"e1,5", "gone,9", "n1,30", "n2,31", "s2,1", "w1,100", "x10,3"}));

  // The second run asks only for the persons that gave no contact time.
  sandbox.reset();
  ProcessResult second = run_tidewell(sandbox, dir, "average");
  EXPECT_EQ(second.exit_status, 0) << second.err;
  EXPECT_EQ(sorted_lines(second.out.substr(kStartLine.size())), averages);
  EXPECT_EQ(timeline_targets(sandbox), (std::vector<std::string>{target("s1"), target("s3")}));
  EXPECT_EQ(sorted_lines(dir.read("work/contact_times.csv")),
            (std::vector<std::string>{"e1,5", "gone,9", "n1,30", "n2,31", "s2,1", "w1,100", "x10,3"}));
}

// The averages come out in zone-name order (byte order), the same on every run, whatever order
// the zones have in the list.
TEST(AverageCommand, PrintsTheAveragesInZoneNameOrder) {
  const std::int64_t now = now_ms();
  const std::int64_t t0 = now - 2 * kDay;
  const std::vector<std::string> names = {"Willow", "Alder", "Pine",  "Birch", "Oak",   "Cedar", "Rowan",
                                          "Elm",    "Larch", "Hazel", "Maple", "Aspen", "Yew",   "Fir"};
  json persons = json::array();
  json timelines = json::object();
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string guid = "p" + std::to_string(i);
    persons.push_back(person(guid, now - kDay, static_cast<int>(i + 1), names[i]));
    timelines[guid] = {event("CONTACT", t0 + static_cast<std::int64_t>(i + 1) * kMinute), event("NEW_ZUZEDAZI", t0)};
    expected.push_back(names[i] + ": " + std::to_string(i + 1) + "\n");
  }
  std::sort(expected.begin(), expected.end());
  std::string in_order;
  for (const std::string& line : expected) in_order += line;
  Sandbox sandbox;
  sandbox.load_mission({{"missionId", kMission}, {"persons", persons}, {"timelines", timelines}});
  TempDir dir;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ProcessResult r = run_tidewell(sandbox, dir, "average");
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, kStartLine + in_order);
  }
}

}  // namespace
}  // namespace tidewell::testing::average_test
