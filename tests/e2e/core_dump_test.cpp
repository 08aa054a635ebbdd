// A crash leaves nothing of what tidewell held in memory (the password, the token, the
// cookies): started where a crashing program's core file would land, with no limit on core
// files, and killed by SIGSEGV at its menu, it leaves no core file, and its core file limit
// reads 0 while it runs.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "programs.hpp"
#include "pty.hpp"
#include "temp_dir.hpp"

namespace tidewell::testing {
namespace {

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The files below `dir` whose names start with "core".
std::vector<std::string> core_files(const std::filesystem::path& dir) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
    if (entry.path().filename().string().rfind("core", 0) == 0) found.push_back(entry.path().string());
  return found;
}

// `program` with `args`, started by a shell that lifts the core file limit first, in `dir`.
PtyOptions without_core_limit(const std::filesystem::path& program, std::vector<std::string> args,
                              const std::filesystem::path& dir) {
  PtyOptions options;
  options.args = {"-c", "ulimit -c unlimited && exec \"$@\"", "sh", program.string()};
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.cwd = dir;
  return options;
}

TEST(CoreDump, ACrashLeavesNoCoreFile) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "home");
  std::filesystem::create_directories(dir.path() / "work");

  // Where this machine puts a core file: a pattern with no '|' and no '/' writes it into the
  // crashing program's folder, which a program that keeps core dumps on shows.
  const std::string pattern = read_text("/proc/sys/kernel/core_pattern");
  bool cores_land_here = false;
  {
    std::filesystem::create_directories(dir.path() / "control");
    PtyProcess control("/bin/sh", without_core_limit("/bin/sleep", {"30"}, dir.path() / "control"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(::kill(control.pid(), SIGSEGV), 0);
    EXPECT_EQ(control.wait_exit(), 128 + SIGSEGV);
    cores_land_here = !core_files(dir.path() / "control").empty();
  }

  PtyOptions options = without_core_limit(TIDEWELL_BINARY, {}, dir.path());
  options.env = {{"HOME", (dir.path() / "home").string()},
                 {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus").string()},
                 {"SERVICE_ORIGIN", "http://127.0.0.1:9"},
                 {"IDENTITY_ORIGIN", "http://localhost:9"},
                 {"CHURCH_USERNAME", "elder.smith"},
                 {"CHURCH_PASSWORD", "a password held in memory"},
                 {"WORKING_PATH", (dir.path() / "work").string()}};
  // Under AddressSanitizer the signal is left to the system, as without it.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  options.env["ASAN_OPTIONS"] =
      std::string(sanitizer && *sanitizer ? std::string(sanitizer) + ":" : "") + "handle_segv=0";
  PtyProcess p("/bin/sh", options);
  ASSERT_TRUE(p.wait_for("Choose an option"));

  const std::string limits = read_text("/proc/" + std::to_string(p.pid()) + "/limits");
  std::smatch core;
  ASSERT_TRUE(std::regex_search(limits, core, std::regex(R"(Max core file size +(\S+) +(\S+))"))) << limits;
  EXPECT_EQ(core[1].str(), "0") << "the soft limit";
  EXPECT_EQ(core[2].str(), "0") << "the hard limit, so it cannot be raised again";

  ASSERT_EQ(::kill(p.pid(), SIGSEGV), 0);
  EXPECT_EQ(p.wait_exit(), 128 + SIGSEGV);
  EXPECT_EQ(core_files(dir.path()).size(), core_files(dir.path() / "control").size())
      << "a core file beside the control's";
  if (!cores_land_here)
    std::cout << "note: this machine wrote no core file for the control (core_pattern " << pattern
              << "); only the limit was checked\n";
}

}  // namespace
}  // namespace tidewell::testing
