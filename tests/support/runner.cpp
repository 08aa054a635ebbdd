/*
 * Works out which system's tidewell is under test and fits command lines, spelling of paths, time
 * limits and exit statuses to it. Two different questions are asked: the texts and statuses a test
 * expects follow target_system(), while the way a program is started and the time it gets follow
 * that program's own ".exe" ending. OwnWinePrefix leaves its name in own_prefix, which
 * command_line() reads at each call.
 */
#include "runner.hpp"
#include "process.hpp"
#include "sys/files.hpp"
#include "test_data.hpp"

#include <csignal>
#include <cstdlib>
#include <sstream>

namespace tidewell::testing {
namespace {

std::string own_prefix;  // OwnWinePrefix's name, or empty

}  // namespace

namespace {

// Ends the Wine server of `prefix` (and the programs it serves), then removes the prefix.
void remove_prefix(const std::filesystem::path& prefix) {
  if (!std::filesystem::exists(prefix)) return;
  ProcessOptions options;
  // env sets WINEPREFIX for this one wineserver, so the servers of other prefixes keep running.
  options.args = {"WINEPREFIX=" + prefix.string(), "wineserver", "-k"};
  options.timeout = std::chrono::seconds(30);
  run_process("/usr/bin/env", options);
  std::error_code ignored;
  // A failed removal goes to the error code and is not thrown, as this also runs from a
  // destructor.
  std::filesystem::remove_all(prefix, ignored);
}

}  // namespace

OwnWinePrefix::OwnWinePrefix(const std::string& name) {
  own_prefix = name;
  if (auto folder = programs_under_test(); folder && target_system() == TargetSystem::Windows) {
    path_ = *folder / ("wine-prefix-" + name);
    remove_prefix(path_);  // left by a run that was killed
  }
}

OwnWinePrefix::~OwnWinePrefix() {
  // Cleared whether or not a folder was set, so programs started afterwards go back to the shared
  // prefix.
  own_prefix.clear();
  if (!path_.empty()) remove_prefix(path_);
}

std::optional<std::filesystem::path> programs_under_test() {
  const char* folder = std::getenv("TIDEWELL_E2E_PROGRAMS");
  if (folder == nullptr || *folder == '\0') return std::nullopt;
  // A relative name is resolved against the working folder at the time of the call.
  return std::filesystem::absolute(folder);
}

TargetSystem target_system() {
  // The environment and the folder stay as they are for the whole run.
  static const TargetSystem target = [] {
    auto folder = programs_under_test();
    return folder && std::filesystem::exists(*folder / "tidewell.exe") ? TargetSystem::Windows : TargetSystem::ThisOne;
  }();
  return target;
}

std::vector<std::string> command_line(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> words;
  if (program.extension() == ".exe") {
    const char* runner = std::getenv("TIDEWELL_E2E_RUNNER");
    if (runner != nullptr && *runner != '\0') {
      std::istringstream in(runner);
      // Splits at white space alone; quotes have no meaning, so `run "a b"` becomes the three
      // words `run`, `"a` and `b"`.
      for (std::string word; in >> word;) words.push_back(word);
    } else {
      // scripts/ lies beside tests/ in the source tree.
      words.push_back((test_data("") / ".." / ".." / "scripts" / "wine-run").lexically_normal().string());
      std::filesystem::path folder = programs_under_test().value_or(program.parent_path());
      // With the folder /w this gives /w/wine-prefix, or /w/wine-prefix-keep while an
      // OwnWinePrefix named "keep" lives.
      words.push_back((folder / ("wine-prefix" + (own_prefix.empty() ? "" : "-" + own_prefix))).string());
    }
  }
  words.push_back(program.string());
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

std::string shown_relative(const std::string& relative) {
  if (target_system() == TargetSystem::ThisOne) return relative;
  std::string shown = relative;
  for (char& c : shown)
    if (c == '/') c = '\\';
  return shown;
}

std::string shown_path(const std::filesystem::path& path) {
  if (target_system() == TargetSystem::ThisOne) return path.string();
  return "Z:" + shown_relative(path.string());
}

std::string shown_quoted(const std::filesystem::path& path) {
  if (target_system() == TargetSystem::ThisOne) return files::quoted(path);
  return "\"" + shown_path(path) + "\"";
}

std::chrono::milliseconds time_allowed(const std::filesystem::path& program, std::chrono::milliseconds here) {
  // The usual 20 seconds become 60 for a program ending in ".exe".
  return program.extension() == ".exe" ? 3 * here : here;
}

bool on_posix() { return target_system() == TargetSystem::ThisOne; }

bool promises_mode_bits() { return on_posix(); }

int interrupted_status() {
  // The low byte 0x3A is 58; on this system SIGINT is 2, which gives 130.
  return target_system() == TargetSystem::Windows ? static_cast<int>(0xC000013AU & 0xFFU) : 128 + SIGINT;
}

}  // namespace tidewell::testing
