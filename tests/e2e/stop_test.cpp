// A run asked to stop keeps its work: the built program in a pseudo-terminal against a sandbox
// whose timeline answers hang after the first few, stopped by Ctrl-C, SIGTERM or SIGHUP while
// requests are out (one, or eight at once). It abandons them, keeps what it decided, says so in
// one line and ends by the signal; the next run finishes the report as one unbroken run writes
// it, and the averages keep the contact times measured before the stop.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "menu.hpp"
#include "program.hpp"
#include "programs.hpp"
#include "pty.hpp"
#include "runner.hpp"
#include "sandbox.hpp"
#include "temp_dir.hpp"

namespace tidewell::testing::stop_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kAnswered = 5;

// Timeline answers after the first kAnswered held for far longer than any wait below.
SandboxFault hangs_after_a_few() {
  SandboxFault fault{"timeline", "slow", 100000};
  fault.delay_ms = 120000;
  fault.skip = kAnswered;
  return fault;
}

// The one file in `folder`, read whole.
std::string only_file(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path());
  EXPECT_EQ(found.size(), 1u) << folder;
  return found.size() == 1 ? read_file(found[0]) : "";
}

PtyOptions in_terminal(const Sandbox& sandbox, const TempDir& dir, const std::string& word,
                       std::map<std::string, std::string> extra = {}) {
  fs::create_directories(dir.path() / "work");
  PtyOptions options;
  options.args = {word};
  options.cwd = dir.path();
  options.env = sandbox.env();
  options.env["WORKING_PATH"] = (dir.path() / "work").string();
  options.env["HOME"] = dir.path().string();
  for (auto& [name, value] : extra) options.env[name] = value;
  return options;
}

// Waits until the sandbox has been asked for at least `asked` timelines.
bool asked_for(Sandbox& sandbox, int asked) {
  for (int i = 0; i < 600; ++i) {
    if (sandbox.count("timeline") >= asked) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Waits until the sandbox has been asked for its start page.
bool asked_for_start(Sandbox& sandbox) {
  for (int i = 0; i < 600; ++i) {
    if (sandbox.count("start") >= 1) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

enum class How { CtrlC, Terminate, HangUp };

int signal_of(How how) { return how == How::CtrlC ? SIGINT : how == How::Terminate ? SIGTERM : SIGHUP; }

// The exit status of a run stopped `how`.
int stopped_status(How how) { return how == How::CtrlC ? interrupted_status() : 128 + signal_of(how); }

// What a stopped run said: the screen's lines from the one that says it stopped, and (for the
// POSIX console's own bytes) what it wrote after "Stopped on request: ".
struct Said {
  std::string shown;
  std::string written;
};

Said said_after_the_stop(const PtyProcess& p) {
  Said said{"", p.unmatched()};
  bool from_here = false;
  for (const std::string& line : p.screen().text_lines()) {
    from_here = from_here || line.find("Stopped on request") != std::string::npos;
    if (from_here) said.shown += line + "\n";
  }
  return said;
}

// Runs `word` in a terminal until the answers hang with requests out, then stops it `how`.
// Returns what it drew after the stop; expects its end by the signal.
// With `in_flight` requests at a time, the run has taken in the kAnswered answers once it has
// asked for kAnswered + in_flight timelines: each request after the first in_flight is sent
// only when an answer has been dealt with.
Said stopped_run(Sandbox& sandbox, const TempDir& dir, const std::string& word, How how, int in_flight = 1) {
  sandbox.inject_fault(hangs_after_a_few());
  PtyProcess p(TIDEWELL_BINARY,
               in_terminal(sandbox, dir, word, {{"TIDEWELL_PARALLEL_REQUESTS", std::to_string(in_flight)}}));
  EXPECT_TRUE(asked_for(sandbox, kAnswered + in_flight));
  EXPECT_TRUE(p.wait_for_screen("timelines ")) << shown(p);
  if (how == How::CtrlC) {
    p.write("\x03");
  } else {
    ::kill(p.pid(), signal_of(how));
  }
  // Well before any hanging answer comes: the requests out were abandoned.
  EXPECT_TRUE(p.wait_for_screen("Stopped on request: ", 30s)) << shown(p);
  if (on_posix()) {
    EXPECT_TRUE(p.wait_for("Stopped on request: ")) << p.output();
  }
  std::optional<int> status = p.wait_exit(30s);
  EXPECT_EQ(status, stopped_status(how)) << shown(p);
  return said_after_the_stop(p);
}

struct Case {
  How how;
  int in_flight;
};

// A report stopped by each of `cases` keeps its work, and the next run writes what an unbroken
// run writes.
void stop_reports(const std::vector<Case>& cases) {
  Sandbox sandbox({.args = {"--persons", "80", "--candidates", "40"}});
  const int candidates = sandbox.mission_summary()["candidates"].get<int>();
  ASSERT_GT(candidates, 20);
  TempDir unbroken;
  ProcessResult whole = run_tidewell(sandbox, unbroken, "report");
  ASSERT_EQ(whole.exit_status, 0) << whole.out << whole.err;

  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "signal " << signal_of(c.how) << ", " << c.in_flight << " in flight");
    TempDir dir;
    sandbox.reset();
    const Said said = stopped_run(sandbox, dir, "generate", c.how, c.in_flight);
    const std::string kept = std::to_string(kAnswered) + " of " + std::to_string(candidates) +
                             " candidates are decided and kept; running it again today goes on from there";
    EXPECT_NE(said.shown.find(kept), std::string::npos) << said.shown;
    if (on_posix()) {
      EXPECT_NE(said.written.find(kept), std::string::npos) << said.written;
    }
    EXPECT_TRUE(fs::exists(dir.path() / "work/report_progress.json"));
    EXPECT_FALSE(fs::exists(dir.path() / "work/reports") && !fs::is_empty(dir.path() / "work/reports"));

    sandbox.reset();
    ProcessResult second = run_tidewell(sandbox, dir, "report");
    EXPECT_EQ(second.exit_status, 0) << second.out << second.err;
    EXPECT_EQ(sandbox.count("timeline"), candidates - kAnswered);
    EXPECT_EQ(second.out, whole.out);
    EXPECT_EQ(only_file(dir.path() / "work/reports"), only_file(unbroken.path() / "work/reports"));
    EXPECT_FALSE(fs::exists(dir.path() / "work/report_progress.json"));
  }
}

TEST(Stop, AReportStoppedMidwayKeepsItsWorkAndTheNextRunWritesWhatAnUnbrokenRunWrites) {
  stop_reports({Case{How::CtrlC, 1}, Case{How::CtrlC, 8}});
}

// SIGTERM and SIGHUP, which a Windows program is never sent.
TEST(Stop, AReportStoppedBySigtermOrSighupKeepsItsWorkOnPosix) {
  stop_reports({Case{How::Terminate, 1}, Case{How::HangUp, 8}});
}

// Chosen in the menu, a report stopped midway keeps its work and ends the program by the
// interrupt too: the menu does not come back.
TEST(Stop, AReportChosenInTheMenuStopsTheSameWay) {
  Sandbox sandbox({.args = {"--persons", "40", "--candidates", "20"}});
  sandbox.inject_fault(hangs_after_a_few());
  TempDir dir;
  PtyOptions options = in_terminal(sandbox, dir, "report");
  options.args.clear();
  PtyProcess p(TIDEWELL_BINARY, options);
  ASSERT_TRUE(p.wait_for_screen("? Choose an option")) << shown(p);
  ASSERT_TRUE(choose_from_menu(p, "report"));
  ASSERT_TRUE(asked_for(sandbox, kAnswered + 1));
  ASSERT_TRUE(p.wait_for_screen("timelines ")) << shown(p);
  if (on_posix()) {
    ASSERT_TRUE(p.wait_for("timelines ")) << p.output();
  }
  p.write(keys::kCtrlC);
  EXPECT_TRUE(p.wait_for_screen("candidates are decided and kept; running it again today goes on from there", 30s))
      << shown(p);
  if (on_posix()) {
    EXPECT_TRUE(p.wait_for("candidates are decided and kept; running it again today goes on from there", 30s))
        << p.output();
  }
  EXPECT_EQ(p.wait_exit(30s), interrupted_status()) << shown(p);
  EXPECT_EQ(p.screen().times_shown("? Choose an option"), 0u) << "the menu came back\n" << shown(p);
  if (on_posix()) {
    EXPECT_EQ(p.unmatched().find("Choose an option"), std::string::npos) << p.unmatched();
  }
  EXPECT_TRUE(fs::exists(dir.path() / "work/report_progress.json"));
}

// Asked to stop while it signs in (the start page answers late), under its status line: the
// request out is abandoned and the run ends at once, having kept nothing.
TEST(Stop, ASignInStoppedEndsAtOnce) {
  Sandbox sandbox({.args = {"--persons", "10"}});
  SandboxFault late{"start", "slow", 1};
  late.delay_ms = 120000;
  sandbox.inject_fault(late);
  TempDir dir;
  PtyProcess p(TIDEWELL_BINARY, in_terminal(sandbox, dir, "average"));
  ASSERT_TRUE(p.wait_for_screen("Signing in 00:00:0")) << shown(p);
  ASSERT_TRUE(asked_for_start(sandbox));
  p.write("\x03");
  const std::string said = "Stopped on request while the people list was got: nothing was decided, so nothing is kept";
  EXPECT_TRUE(p.wait_for_screen(said, 30s)) << shown(p);
  if (on_posix()) {
    EXPECT_TRUE(p.wait_for(said, 30s)) << p.output();
  }
  EXPECT_EQ(p.wait_exit(30s), interrupted_status()) << shown(p);
  EXPECT_FALSE(fs::exists(dir.path() / "work/contact_times.csv"));
}

TEST(Stop, AveragesStoppedMidwayKeepTheContactTimesMeasured) {
  Sandbox sandbox({.args = {"--persons", "120"}});
  TempDir unbroken;
  ProcessResult whole = run_tidewell(sandbox, unbroken, "average");
  ASSERT_EQ(whole.exit_status, 0) << whole.out << whole.err;
  const int asked_whole = sandbox.count("timeline");

  TempDir dir;
  sandbox.reset();
  const Said said = stopped_run(sandbox, dir, "average", How::CtrlC);
  EXPECT_NE(said.shown.find("are kept; running it again asks only for the other"), std::string::npos) << said.shown;
  if (on_posix()) {
    EXPECT_NE(said.written.find("are kept; running it again asks only for the other"), std::string::npos)
        << said.written;
  }
  ASSERT_TRUE(fs::exists(dir.path() / "work/contact_times.csv"));

  sandbox.reset();
  ProcessResult second = run_tidewell(sandbox, dir, "average");
  EXPECT_EQ(second.exit_status, 0) << second.out << second.err;
  EXPECT_EQ(second.out, whole.out);
  EXPECT_LT(sandbox.count("timeline"), asked_whole);
}

}  // namespace
}  // namespace tidewell::testing::stop_test

namespace tidewell::testing::stop_test {
namespace {

// A late answer (the sandbox's "slow" fault) in a terminal: a status line while it signs in and
// while it downloads the people list, then a bar whose elapsed time moves while the answer is awaited and that says,
// after a few seconds, how long it has waited; when the answer comes the run ends as usual.
TEST(Stall, TheBarKeepsTimeAndSaysItWaitsForALateAnswer) {
  Sandbox sandbox({.args = {"--persons", "20", "--candidates", "6"}});
  SandboxFault late{"timeline", "slow", 1};
  late.delay_ms = 9000;
  late.skip = 2;
  sandbox.inject_fault(late);
  TempDir dir;
  PtyProcess p(TIDEWELL_BINARY, in_terminal(sandbox, dir, "generate"));
  // On every screen: the elapsed times shown beside the waiting, and the bar's width.
  const std::string waiting = " waiting for the service, ";
  std::set<std::string> elapsed_shown;
  p.watch_screen([&](const Screen& screen) {
    for (const std::string& row : screen.lines()) {
      const auto at = row.find(waiting);
      if (at != std::string::npos && at >= 8) elapsed_shown.insert(row.substr(at - 8, 8));
      // At 80 columns every drawing leaves room for an echoed "^C" before the last column.
      if (row.find("timelines ") == 0) {
        EXPECT_LE(row.size(), 77u) << row;
      }
    }
  });
  EXPECT_TRUE(p.wait_for_screen("Signing in 00:00:0")) << shown(p);
  EXPECT_TRUE(p.wait_for_screen("Downloading the people list 00:00:0")) << shown(p);
  EXPECT_TRUE(p.wait_for_screen(waiting, 60s)) << shown(p);
  EXPECT_EQ(p.wait_exit(60s), 0) << shown(p);
  // The time moved while it waited.
  EXPECT_GE(elapsed_shown.size(), 2u) << shown(p);
  if (on_posix()) {
    // The elapsed times drawn beside the waiting, each once.
    const std::string drawn = p.output();
    EXPECT_NE(drawn.find(" s\r"), std::string::npos) << drawn;
    std::set<std::string> elapsed;
    for (auto at = drawn.find(waiting); at != std::string::npos; at = drawn.find(waiting, at + 1))
      if (at >= 8) elapsed.insert(drawn.substr(at - 8, 8));
    EXPECT_GE(elapsed.size(), 2u) << drawn;
    const std::string clear = "\x1b[2K";
    for (auto at = drawn.find(clear); at != std::string::npos; at = drawn.find(clear, at + 1)) {
      const std::size_t from = at + clear.size();
      const std::string row = drawn.substr(from, drawn.find_first_of("\r\n", from) - from);
      EXPECT_LE(row.size(), 77u) << row;
    }
  }
}

}  // namespace
}  // namespace tidewell::testing::stop_test
