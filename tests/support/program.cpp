/*
 * Prepares the arguments, directory and environment for a run of the built program and hands them
 * to run_process. The overload taking a sandbox builds its environment and then goes through the
 * general one.
 */
#include "program.hpp"
#include "programs.hpp"

#include <chrono>

namespace tidewell::testing {

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

ProcessResult run_tidewell(std::vector<std::string> args, const std::filesystem::path& cwd,
                           std::map<std::string, std::string> env, ProcessOptions options, Build build) {
  // The separate parameters replace whatever `options` held for args, cwd and env; its other
  // fields are kept.
  options.args = std::move(args);
  options.cwd = cwd;
  options.env = std::move(env);
  return run_process(build == Build::Testing ? TIDEWELL_TESTING_BINARY : TIDEWELL_BINARY, options);
}

ProcessResult run_tidewell(const Sandbox& sandbox, const TempDir& dir, const std::string& word,
                           const std::map<std::string, std::string>& extra_env) {
  std::filesystem::create_directories(dir.path() / "work");
  std::map<std::string, std::string> env = sandbox.env();
  env["WORKING_PATH"] = (dir.path() / "work").string();
  env["HOME"] = dir.path().string();
  // Applied last, so a test can override the sandbox's values, WORKING_PATH and HOME too.
  for (const auto& [name, value] : extra_env) env[name] = value;
  ProcessOptions options;
  options.timeout = std::chrono::seconds(30);
  return run_tidewell({word}, dir.path(), std::move(env), std::move(options));
}

}  // namespace tidewell::testing
