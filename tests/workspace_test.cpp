#include "store/workspace.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "failure.hpp"
#include "sys/clock.hpp"
#include "temp_dir.hpp"

namespace tidewell::workspace {
namespace {

namespace fs = std::filesystem;

// A second run waits a little for the first, then names it and the folder, whole; when the
// first has ended it goes ahead.
TEST(RunLock, ASecondRunWaitsForTheFirstThenNamesItAndTheFolder) {
  testing::TempDir dir;
  Workspace work = Workspace::open(dir.path());
  const clock::Instant start = clock::Instant{} + std::chrono::hours(24 * 365 * 55);
  clock::FixedClock clock(start);
  std::unique_ptr<files::FileLock> first = work.lock(clock);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(clock.now(), start);  // taken at once
  EXPECT_EQ(dir.read("tidewell.lock"), std::to_string(::getpid()) + "\n");

  // Named relative to the current directory, the folder is still shown whole.
  const fs::path here = fs::current_path();
  fs::current_path(dir.path().parent_path());
  Workspace again = Workspace::open(dir.path().filename());
  const std::string error = testing::error_of([&] { again.lock(clock); });
  fs::current_path(here);
  EXPECT_EQ(error, "Another tidewell run (process " + std::to_string(::getpid()) + ") is working in the folder " +
                       files::quoted(dir.path()) +
                       "\n\nCaused by:\n    it still held \"tidewell.lock\" after 5 s; run tidewell again when it has "
                       "ended");
  EXPECT_GE(clock.now() - start, kRunLockPatience);
  EXPECT_LT(clock.now() - start, kRunLockPatience + std::chrono::seconds(1));

  // Without an id in the file, the process goes unnamed.
  dir.write("tidewell.lock", "");
  EXPECT_EQ(testing::error_of([&] {
              work.lock(clock, std::chrono::milliseconds(300));
            }).rfind("Another tidewell run is working in the folder " + files::quoted(dir.path()) + "\n", 0),
            0u);

  first.reset();
  const clock::Instant before = clock.now();
  EXPECT_NE(work.lock(clock), nullptr);
  EXPECT_EQ(clock.now(), before);
}

}  // namespace
}  // namespace tidewell::workspace
