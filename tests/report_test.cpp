/*
 * Tests a report of people from its building to its file: people are filed by zone and area,
 * printed as text, then saved as JSON and read back. The first tests work on a Report in memory,
 * through add_person or by setting its members. The ReportFile tests share a temporary working
 * directory and a fixed clock, whose date names the file that both save_report and read_report
 * use. Most of them write that file by hand and then check whether reading gives a report, nothing
 * or an Error.
 */
#include "domain/report.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "sys/files.hpp"
#include "log_capture.hpp"
#include "people.hpp"
#include "lib/error.hpp"
#include "temp_dir.hpp"

namespace tidewell::report {
namespace {

using namespace std::chrono_literals;
using persons::Person;

// The guid is built from the first name, so two people made with the same name share their guid
// too.
Person person(const std::string& first, std::optional<std::uint64_t> zone_id, std::optional<std::string> zone_name,
              std::optional<std::string> area) {
  return testing::in_zone(testing::referral("guid-" + first, first, {}), zone_id, zone_name, area);
}

// 2024-03-05T10:00:00Z
const clock::Instant kNow = std::chrono::sys_days{std::chrono::year{2024} / 3 / 5} + 10h;

// The label of a zone is settled by the first person filed there. Zone 7 stays "Zone A" when Bob
// brings another name; Cid opens zone 9 without a name, so its label becomes the id "9", and Eve's
// "Zone Nine" comes too late.
TEST(ReportAddPerson, FilesNamesByZoneAndAreaWithTheFirstPersonsLabel) {
  Report report;
  report.add_person(person("Ann", 7, "Zone A", "Area 1"));
  report.add_person(person("Bob", 7, "Other name", std::nullopt));
  // The same guid a second time is not merged: Ann is listed twice in her area.
  report.add_person(person("Ann", 7, std::nullopt, "Area 1"));
  // An empty area is a key of its own, "", while an absent one is filed under "NO AREA".
  report.add_person(person("Cid", 9, std::nullopt, ""));
  // Without a zone id the person is unassigned, whatever zone name and area are given.
  report.add_person(person("Dee", std::nullopt, "Zone A", "Area 1"));
  report.add_person(person("Eve", 9, "Zone Nine", "Area 2"));

  Report expected;
  expected.people = {{7, {{"Area 1", {"Ann", "Ann"}}, {"NO AREA", {"Bob"}}}},
                     {9, {{"", {"Cid"}}, {"Area 2", {"Eve"}}}}};
  expected.zones = {{7, "Zone A"}, {9, "9"}};
  expected.unassigned = {"Dee"};
  EXPECT_EQ(report, expected);
}

TEST(ReportPrettyPrint, WorkedExampleTextAndZoneAndAreaLines) {
  Report report;
  report.add_person(person("Ann", 1, "Zone A", "Area 1"));
  report.add_person(person("Ben", 1, "Zone A", "Area 1"));
  report.add_person(person("Dee", std::nullopt, std::nullopt, std::nullopt));
  std::ostringstream out;
  // The returned text holds the names; the stream gets only the zone and area lines, without blank
  // lines.
  EXPECT_EQ(report.pretty_print(out), "\nZone A\n\n - Area 1\n  - Ann\n  - Ben\n\n\nUnassigned Zuzedazis\n  - Dee");
  EXPECT_EQ(out.str(), "Zone A\n - Area 1\n");
}

TEST(ReportPrettyPrint, TwoZonesAndTheEmptyReport) {
  Report report;
  // The members are set by hand because add_person would have given zone 2 the label "2".
  report.people = {{1, {{"A", {"Ann"}}, {"B", {"Bo"}}}}, {2, {{"C", {"Cy"}}}}};
  report.zones = {{1, "One"}};  // zone 2 has no label: its id is shown
  std::ostringstream out;
  // Each area ends with a blank line and each zone starts with a line break, so two blank lines
  // part the zones. The last heading stands even when nobody is unassigned, and no line break
  // follows it.
  EXPECT_EQ(report.pretty_print(out),
            "\nOne\n\n - A\n  - Ann\n\n - B\n  - Bo\n\n"
            "\n2\n\n - C\n  - Cy\n\n"
            "\nUnassigned Zuzedazis");
  EXPECT_EQ(out.str(), "One\n - A\n - B\n2\n - C\n");

  std::ostringstream none;
  EXPECT_EQ(Report{}.pretty_print(none), "\nUnassigned Zuzedazis");
  EXPECT_EQ(none.str(), "");
}

class ReportFile : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  // Held only for its effect. Members are initialised in the order they are declared, so this must
  // stay between dir_ and work_ for the folder to exist when the workspace is opened.
  const bool made_ = std::filesystem::create_directory(dir_.path() / "work");
  workspace::Workspace work_ = workspace::Workspace::open(dir_.path() / "work");
  clock::FixedClock clock_{kNow};
  // Relative to dir_, not to work_, hence the leading "work/". The date is that of kNow and must
  // change with it.
  const std::string today_ = "work/reports/2024-03-05.json";
  // Today's report as messages name it: below the working directory, in the system's own form
  // ("reports\2024-03-05.json" on Windows).
  const std::string kShownName = std::filesystem::path("reports/2024-03-05.json").make_preferred().string();
};

TEST_F(ReportFile, SaveWritesTodaysFileCompactlyAndReadGivesItBack) {
  Report report;
  report.add_person(person("Ann \"A\"", 12, "Zone A", "Area 1"));
  report.add_person(person("Bo", 3, std::nullopt, std::nullopt));
  report.add_person(person("Dee", std::nullopt, std::nullopt, std::nullopt));

  testing::LogCapture capture;
  report.save_report(work_, clock_);
  // Taken before the read below, so that it holds only what the save logged.
  const std::string logged = capture.text();

  // Zones are ordered by number, 3 before 12; ordered as text, "12" would come first. Quotes in a
  // name are escaped, and no blank or line break is added.
  EXPECT_EQ(dir_.read(today_), R"({"people":{"3":{"NO AREA":["Bo"]},"12":{"Area 1":["Ann \"A\""]}},)"
                               R"("zones":{"3":"3","12":"Zone A"},"unassigned":["Dee"]})");
  EXPECT_NE(logged.find("INFO  tidewell::report] Saving report\n"), std::string::npos);
  EXPECT_NE(logged.find("tidewell::report] Saved report to \"" +
                        (dir_.path() / std::filesystem::path(today_).make_preferred()).string() + "\"\n"),
            std::string::npos)
      << logged;
  EXPECT_EQ(Report::read_report(work_, clock_), report);

  // A second save on the same day replaces the file.
  Report{}.save_report(work_, clock_);
  EXPECT_EQ(Report::read_report(work_, clock_), Report{});
  // Counting the entries also shows that saving leaves no other file beside the report.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path() / "work/reports"),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(ReportFile, NoFileForTodayIsNone) {
  dir_.write("work/reports/2024-03-04.json", R"({"people":{},"zones":{},"unassigned":[]})");
  // Yesterday's report does not stand in for today's, and its absence is an empty result, not an
  // Error.
  EXPECT_EQ(Report::read_report(work_, clock_), std::nullopt);
}

TEST_F(ReportFile, ReadingIsTolerantInFormButStrictInShape) {
  struct Case {
    const char* text;
    bool reads;
  };
  // The first case has its members in another order, an unknown member and the largest 64-bit id,
  // 18446744073709551615, and reads. One more, ending in 616, does not fit and fails, as do a
  // negative id, a missing member and a value of the wrong type.
  const Case cases[] = {
      {" {\n \"unassigned\" : [ \"D\" ] , \"extra\": [1, {}],\r\n\t\"zones\": {\"18446744073709551615\": \"Z\"},"
       " \"people\": {\"18446744073709551615\": {\"A\": [\"N\"]}}}\n",
       true},
      {"", false},
      {"{\"people\":{},\"zones\":{}", false},
      {"[]", false},
      {"{\"people\":{},\"zones\":{}}", false},
      {"{\"people\":{},\"unassigned\":[]}", false},
      {"{\"zones\":{},\"unassigned\":[]}", false},
      {"{\"people\":{\"x\":{}},\"zones\":{},\"unassigned\":[]}", false},
      {"{\"people\":{\"-1\":{}},\"zones\":{},\"unassigned\":[]}", false},
      {"{\"people\":{},\"zones\":{\"18446744073709551616\":\"Z\"},\"unassigned\":[]}", false},
      {"{\"people\":{\"1\":{\"A\":[\"N\",2]}},\"zones\":{},\"unassigned\":[]}", false},
      {"{\"people\":{\"1\":{\"A\":\"N\"}},\"zones\":{},\"unassigned\":[]}", false},
      {"{\"people\":{},\"zones\":{\"1\":1},\"unassigned\":[]}", false},
      {"{\"people\":{},\"zones\":{},\"unassigned\":null}", false},
  };
  for (const auto& c : cases) {
    dir_.write(today_, c.text);
    if (c.reads) {
      // These values belong to the one case that reads; a further readable case must hold the same
      // report or bring its own expectation.
      Report expected;
      expected.people = {{18446744073709551615u, {{"A", {"N"}}}}};
      expected.zones = {{18446744073709551615u, "Z"}};
      expected.unassigned = {"D"};
      EXPECT_EQ(Report::read_report(work_, clock_), expected) << c.text;
    } else {
      EXPECT_THROW(Report::read_report(work_, clock_), Error) << c.text;
    }
  }
}

TEST_F(ReportFile, EmptyFileFailsWithTheReadersMessage) {
  dir_.write(today_, "");
  try {
    Report::read_report(work_, clock_);
    FAIL() << "read an empty file";
  } catch (const Error& e) {
    EXPECT_NE(e.display().find("unexpected end of input"), std::string::npos) << e.display();
  }
}

// A damaged file names itself, relative to the working directory, says how to recover, and
// never echoes its bytes; a folder in its place fails with the file-system error, not as an
// empty file.
TEST_F(ReportFile, DamagedFileExplainsItself) {
  // Used for the folder case at the end, where the first cause names the working directory. For
  // damaged content no cause does, so there the message itself has to.
  const std::string head = "Could not read the report \"" + kShownName + "\"; `tidewell generate` builds it again";
  struct Case {
    std::string content;
    std::string cause;
  };
  // In the first case "5" alone is valid JSON, so the fault is at byte 2. The second lacks
  // "unassigned" as well, but "zones" is the one reported.
  const Case cases[] = {
      {"5\x89", "not valid JSON at byte 2: syntax error while parsing value - invalid literal"},
      {"{\"people\":{}}", "\"zones\" is missing"},
      {"", "not valid JSON at byte 1: syntax error while parsing value - unexpected end of input"},
  };
  for (const auto& c : cases) {
    dir_.write(today_, c.content);
    try {
      Report::read_report(work_, clock_);
      ADD_FAILURE() << "read " << c.content;
    } catch (const Error& e) {
      // What the file holds is no report: the message names the working directory.
      EXPECT_EQ(e.message(), "Could not read the report \"" + kShownName + "\" in the working directory " +
                                 files::quoted(dir_.path() / "work") + "; `tidewell generate` builds it again");
      // Stops the test here if there are no causes, since front() needs at least one.
      ASSERT_FALSE(e.causes().empty());
      EXPECT_EQ(e.causes().front().rfind(c.cause, 0), 0u) << e.display();
      EXPECT_EQ(e.display().find('\x89'), std::string::npos) << e.display();
    }
  }

  // The last case left a file under this name, and a folder cannot be made until it is gone.
  std::filesystem::remove(dir_.path() / today_);
  std::filesystem::create_directory(dir_.path() / today_);
  try {
    Report::read_report(work_, clock_);
    ADD_FAILURE() << "read a folder";
  } catch (const Error& e) {
    EXPECT_EQ(e.display(), head + "\n\nCaused by:\n    0: Could not read \"" + kShownName +
                               "\" in the working "
                               "directory " +
                               files::quoted(dir_.path() / "work") + "\n    1: Is a directory");
  }
}

TEST_F(ReportFile, SaveFailsWhenTheDirectoryCannotBeMade) {
  dir_.write("work/reports", "a file where the directory should be");
  EXPECT_THROW(Report{}.save_report(work_, clock_), Error);
  // A plain file where the folder belongs is an Error for reading too, not the empty result of a
  // day without a report.
  EXPECT_THROW(Report::read_report(work_, clock_), Error);
}

}  // namespace
}  // namespace tidewell::report
