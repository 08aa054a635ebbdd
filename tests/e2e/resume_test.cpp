// A run broken by the network goes on where it stopped: the built program against a sandbox
// that resets every timeline request after the 150th. The report run keeps what it decided,
// the next run over the same people list asks only for the rest and writes the report one
// unbroken run writes; the averages keep the contact times they measured.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "programs.hpp"
#include "program.hpp"
#include "sandbox.hpp"
#include "temp_dir.hpp"

namespace tidewell::testing::resume_test {
namespace {

namespace fs = std::filesystem;

const std::string kErrorPrefix = "Ran into an error while processing: ";

// The one file in `folder`, read whole.
std::string only_file(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path());
  EXPECT_EQ(found.size(), 1u) << folder;
  return found.size() == 1 ? read_file(found[0]) : "";
}

SandboxFault resets_after(int answered) {
  SandboxFault fault{"timeline", "reset", 100000};
  fault.skip = answered;
  return fault;
}

TEST(Resume, AReportBrokenPartWayIsFinishedByTheNextRunAsOneUnbrokenRunWouldWriteIt) {
  Sandbox sandbox({.args = {"--persons", "260", "--candidates", "200"}});
  const int candidates = sandbox.mission_summary()["candidates"].get<int>();
  ASSERT_GT(candidates, 150);

  TempDir broken;
  sandbox.inject_fault(resets_after(150));
  ProcessResult first = run_tidewell(sandbox, broken, "generate");
  EXPECT_EQ(first.out.rfind(kStartLine + kErrorPrefix + "Max tries exceeded", 0), 0u) << first.out << first.err;
  // The failure says what was kept and that the next run goes on from there.
  EXPECT_NE(first.err.find("The report is not finished: 150 of " + std::to_string(candidates) +
                           " candidates are decided and kept; running it again today goes on from there\n"),
            std::string::npos)
      << first.err;
  EXPECT_FALSE(fs::exists(broken.path() / "work/reports") && !fs::is_empty(broken.path() / "work/reports"));
  const fs::path kept = broken.path() / "work/report_progress.json";
  ASSERT_TRUE(fs::exists(kept));
  if (promises_mode_bits()) {
    EXPECT_EQ(fs::status(kept).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
  }

  sandbox.reset();  // the network is back
  ProcessResult second = run_tidewell(sandbox, broken, "report");
  EXPECT_EQ(second.out.rfind(kStartLine, 0), 0u);
  EXPECT_EQ(second.out.find(kErrorPrefix), std::string::npos) << second.out;
  EXPECT_EQ(sandbox.count("people"), 0);
  EXPECT_EQ(sandbox.count("timeline"), candidates - 150);
  EXPECT_FALSE(fs::exists(kept));

  TempDir unbroken;
  ProcessResult whole = run_tidewell(sandbox, unbroken, "report");
  EXPECT_EQ(whole.out, second.out);
  EXPECT_EQ(only_file(broken.path() / "work/reports"), only_file(unbroken.path() / "work/reports"));
}

TEST(Resume, KeptProgressIsUsedOnlyWithItsPeopleListAndADamagedOneIsSetAside) {
  Sandbox sandbox({.args = {"--persons", "40", "--candidates", "20"}});
  const int candidates = sandbox.mission_summary()["candidates"].get<int>();
  TempDir dir;
  sandbox.inject_fault(resets_after(5));
  ProcessResult first = run_tidewell(sandbox, dir, "generate");
  ASSERT_NE(first.out.find(kErrorPrefix), std::string::npos) << first.out;
  const fs::path kept = dir.path() / "work/report_progress.json";
  ASSERT_TRUE(fs::exists(kept));

  // Another people list (the cache file gone, so the list is downloaded again): not used.
  for (const auto& entry : fs::directory_iterator(dir.path() / "work/people_lists")) fs::remove(entry.path());
  sandbox.reset();
  ProcessResult other = run_tidewell(sandbox, dir, "generate");
  EXPECT_EQ(other.out, kStartLine) << other.err;
  EXPECT_EQ(sandbox.count("timeline"), candidates);
  EXPECT_FALSE(fs::exists(kept));

  // A damaged one: one warning, and the report is built from the start.
  dir.write("work/report_progress.json", "{\"people_list\": 7");
  sandbox.reset();
  ProcessResult damaged = run_tidewell(sandbox, dir, "generate", {{"TIDEWELL_LOG", "warn"}});
  EXPECT_EQ(damaged.out, kStartLine) << damaged.err;
  EXPECT_NE(damaged.err.find("Setting aside the kept progress \"report_progress.json\": "), std::string::npos)
      << damaged.err;
  EXPECT_EQ(sandbox.count("timeline"), candidates);
}

TEST(Resume, AveragesKeepTheContactTimesMeasuredBeforeAFailure) {
  Sandbox sandbox({.args = {"--persons", "300"}});
  TempDir broken;
  sandbox.inject_fault(resets_after(40));
  ProcessResult first = run_tidewell(sandbox, broken, "average");
  ASSERT_NE(first.out.find(kErrorPrefix + "Max tries exceeded"), std::string::npos) << first.out;
  ASSERT_TRUE(fs::exists(broken.path() / "work/contact_times.csv"));
  // The failure says what was kept and that the next run asks only for the rest.
  const std::size_t said = first.err.find("The averages are not finished: the contact times of ");
  ASSERT_NE(said, std::string::npos) << first.err;
  EXPECT_NE(first.err.find(" more persons are kept; running it again asks only for the other ", said),
            std::string::npos)
      << first.err;
  const int asked_first = 40;

  sandbox.reset();
  ProcessResult second = run_tidewell(sandbox, broken, "average", {{"TIDEWELL_LOG", "info"}});
  EXPECT_FALSE(second.timed_out) << second.err;
  EXPECT_EQ(second.out.find(kErrorPrefix), std::string::npos) << second.out;
  const int asked_second = sandbox.count("timeline");

  TempDir unbroken;
  sandbox.reset();
  ProcessResult whole = run_tidewell(sandbox, unbroken, "average");
  EXPECT_EQ(whole.out, second.out);
  // The persons measured before the failure were not asked for again.
  EXPECT_LT(asked_second, sandbox.count("timeline"));
  EXPECT_LE(sandbox.count("timeline") - asked_second, asked_first);
}

}  // namespace
}  // namespace tidewell::testing::resume_test
