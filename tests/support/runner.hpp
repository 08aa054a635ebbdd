#pragma once
// How the end-to-end tests start the tidewell they test. By default that is this build's own
// programs, run as they are. Another build of the same program, a Windows one under Wine say,
// is tested by naming the folder that holds its programs:
//
//   TIDEWELL_E2E_PROGRAMS=build-windows build/e2e_tests --gtest_filter=ReportE2E.*
//
// A Windows program is started by a runner: by default the source tree's scripts/wine-run in
// the Wine prefix in that folder (<folder>/wine-prefix, the one the Windows build's own tests
// use; beside the program when no folder is named), or the command TIDEWELL_E2E_RUNNER gives
// (words separated by spaces; the program and its arguments follow them). Paths, exit statuses
// and texts that differ from one system to the other are asked of this module, so that each
// test states its expectations once.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tidewell::testing {

// The system the tidewell under test is built for.
enum class TargetSystem { ThisOne, Windows };

// Windows when TIDEWELL_E2E_PROGRAMS names a folder of Windows programs (tidewell.exe), else
// ThisOne. Found out at the first call: the environment stays as it is for a run.
TargetSystem target_system();

// The folder TIDEWELL_E2E_PROGRAMS names, when it is set and not empty.
std::optional<std::filesystem::path> programs_under_test();

// The command line that starts `program` with `args`: a Windows program (a name ending in
// ".exe", "cmd.exe" too) behind the runner's words, any other as it is.
std::vector<std::string> command_line(const std::filesystem::path& program, const std::vector<std::string>& args);

// While one lives, the Windows programs this process starts by the default runner run in a new
// Wine prefix of their own, <folder>/wine-prefix-<name>, rather than the shared
// <folder>/wine-prefix: what they keep in its Credential Manager reaches no other test, and the
// test meets no entry of an earlier run. For tests that let the program keep a password. The
// prefix is made on the first program's start (a few seconds) and removed, its Wine server
// ended, when this ends. No effect on this system's programs, or under TIDEWELL_E2E_RUNNER. One
// at a time per process.
class OwnWinePrefix {
 public:
  explicit OwnWinePrefix(const std::string& name);
  ~OwnWinePrefix();
  // The prefix's folder (empty when the program under test is not a Windows one).
  const std::filesystem::path& path() const { return path_; }
  OwnWinePrefix(const OwnWinePrefix&) = delete;
  OwnWinePrefix& operator=(const OwnWinePrefix&) = delete;

 private:
  std::filesystem::path path_;
};

// How the program under test writes the absolute path `path` of this machine in its messages:
// as it is here; for a Windows program under Wine, the same file through Wine's drive Z: with
// backslashes ("Z:\tmp\x\work").
std::string shown_path(const std::filesystem::path& path);

// Whether the program under test is this system's own (POSIX) build: where a test also checks
// what only the POSIX program promises, such as the bytes its console writes.
bool on_posix();

// Whether the program under test promises POSIX mode bits on what it creates (0600 files, 0700
// folders): true for this system's build. A Windows program promises an owner-only access
// control list instead, which files_windows_test checks under Wine; the mode bits Wine gives its
// files say nothing of that.
bool promises_mode_bits();

// `path` in double quotes as the program under test quotes a path in its messages (files::quoted
// on this system), written as shown_path says.
std::string shown_quoted(const std::filesystem::path& path);

// How the program under test writes the relative path `relative` ("/.env", "reports/x.json"):
// as it is here; for a Windows program with backslashes.
std::string shown_relative(const std::string& relative);

// How long the kit waits for `program` (a run's time limit, a terminal's deadlines) where a
// test allows `here`: as long for a program of this system; three times as long for a Windows
// program, whose Wine server, console host and start cost time of their own on a loaded machine
// (CI's two cores, four tests at a time).
std::chrono::milliseconds time_allowed(const std::filesystem::path& program, std::chrono::milliseconds here);

// The exit status this test kit reports (ProcessResult, PtyProcess) for the program under test
// when an interrupt (Ctrl-C) ended it: 128 + SIGINT here; for a Windows program the low byte
// of STATUS_CONTROL_C_EXIT, which is what a Linux parent of Wine sees.
int interrupted_status();

}  // namespace tidewell::testing
