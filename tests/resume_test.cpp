/*
 * Tests that saved progress comes back only for the people list and date it was made with, and
 * that a file which cannot be used is set aside with a warning instead of failing. One test goes
 * through save and load; the other writes the file by hand and captures the log while load reads
 * it.
 */
#include "store/resume.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/json_read.hpp"
#include "log_capture.hpp"
#include "store/workspace.hpp"
#include "temp_dir.hpp"

namespace tidewell::resume {
namespace {

const std::string kList = "1700000000.json";
const std::string kDate = "2026-12-31";

// The verdicts go in as raw text, so a case can pass broken JSON. List and date match those given
// to load, so a refused file is refused for its fault and not as another run's progress.
std::string progress_text(const std::string& verdicts) {
  return R"({"people_list":")" + kList + R"(","date":")" + kDate + R"(","now_ns":5,"uncontacted":)" + verdicts + "}";
}

TEST(KeptProgress, ReadsBackWhatWasSaved) {
  testing::TempDir dir;
  const workspace::Workspace work = workspace::Workspace::open(dir.path());
  ReportProgress saved{kList, kDate, clock::Instant{std::chrono::nanoseconds(5)}, {{"a", true}, {"b", false}}};
  save(work, saved);
  std::optional<ReportProgress> loaded = load(work, kList, kDate);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->uncontacted, saved.uncontacted);
  EXPECT_EQ(loaded->now, saved.now);
  EXPECT_FALSE(load(work, "1700000001.json", kDate));
}

// A damaged, hostile or oversized file counts as none and is named in one warning with its
// fault; members that the progress does not hold are passed over unbuilt.
TEST(KeptProgress, ADamagedDeepOrOversizedFileIsSetAsideWithOneWarning) {
  struct Case {
    const char* what;
    std::string text;
    const char* fault;  // empty: read
  };
  // Two times 4 MiB of brackets stay below the 16 MiB bound, so it is the depth that is refused,
  // not the size.
  const std::string deep = std::string(4 << 20, '[') + std::string(4 << 20, ']');
  std::string wide = "[0";
  // Each round adds 12 bytes, about 2.4 MB in all, and the nesting stays shallow: neither bound is
  // met.
  for (int i = 0; i < 200'000; ++i) wide += ",[1,{\"k\":2}]";
  wide += "]";
  // insert(1, ...) puts the unread member right after the opening brace, ahead of those that are
  // read. The oversized case is valid JSON followed by blanks, so only its length is at fault.
  const Case cases[] = {
      {"cut short", progress_text("{\"a\":true"), "not valid JSON at byte"},
      {"nested too deep", progress_text("{\"a\":" + deep + "}"), "the JSON nests deeper than 64 levels"},
      {"a long member that is not read", progress_text("{\"a\":true}").insert(1, "\"zz\":" + wide + ","), ""},
      {"larger than the bound", progress_text("{}") + std::string(kMaxProgressBytes, ' '), "it is larger than 16 MiB"},
      {"a verdict that is no boolean", progress_text("{\"a\":1}"), "\"uncontacted.a\" must be a boolean, found 1"},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    dir.write(std::string(workspace::kReportProgress), c.text);
    testing::LogCapture logs("warn");
    std::optional<ReportProgress> loaded = load(workspace::Workspace::open(dir.path()), kList, kDate);
    const std::vector<std::string> warnings = logs.messages(spdlog::level::warn, "tidewell");
    if (std::string(c.fault).empty()) {
      EXPECT_TRUE(loaded) << c.what;
      EXPECT_TRUE(warnings.empty()) << c.what;
      continue;
    }
    EXPECT_FALSE(loaded) << c.what;
    ASSERT_EQ(warnings.size(), 1u) << c.what;
    EXPECT_EQ(warnings[0].rfind("Setting aside the kept progress \"report_progress.json\": ", 0), 0u) << warnings[0];
    EXPECT_NE(warnings[0].find(c.fault), std::string::npos) << c.what << ": " << warnings[0];
  }
}

}  // namespace
}  // namespace tidewell::resume
