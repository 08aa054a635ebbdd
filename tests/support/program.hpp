#pragma once
// The built tidewell as the end-to-end tests run it: once on pipes (no terminal), in a
// directory of the test's, with the environment the test gives, and the texts every run shares.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "process.hpp"
#include "runner.hpp"
#include "sandbox.hpp"
#include "temp_dir.hpp"

namespace tidewell::testing {

// The first line every run writes to standard output.
inline const std::string kStartLine = "Starting tidewell program... Checking environment...\n";

// The current time in milliseconds since the epoch, the form of the service's instants.
std::int64_t now_ms();

// Which program a run starts: the installed one, or the test build (tidewell-testing) that
// also honours the test-only TIDEWELL_TEST_* settings.
enum class Build { Installed, Testing };

// Runs the built program to its end with `args` in `cwd`, `env` on top of child_environment;
// the rest (standard input, time limit, answers) as `options` says. Throws
// std::runtime_error when it cannot be started.
ProcessResult run_tidewell(std::vector<std::string> args, const std::filesystem::path& cwd,
                           std::map<std::string, std::string> env, ProcessOptions options = {},
                           Build build = Build::Installed);

// Runs the command `word` in `dir` against `sandbox`: its origins and CA, WORKING_PATH
// `dir`/work (created first), HOME `dir`, then `extra_env`; 30 seconds at most.
ProcessResult run_tidewell(const Sandbox& sandbox, const TempDir& dir, const std::string& word,
                           const std::map<std::string, std::string>& extra_env = {});

}  // namespace tidewell::testing
