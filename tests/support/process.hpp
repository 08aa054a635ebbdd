#pragma once
// Runs a program as a child process with pipes for its standard streams, for end-to-end
// tests of the built binaries: feed standard input, collect both outputs, wait with a deadline.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tidewell::testing {

struct ProcessResult {
  int exit_status = -1;  // exit code, or 128 + signal number
  std::string out;       // everything written to standard output
  std::string err;       // everything written to standard error
  bool timed_out = false;
};

struct ProcessOptions {
  std::vector<std::string> args;             // argv[1..]
  std::filesystem::path cwd;                 // empty: inherit
  std::map<std::string, std::string> env;    // set (on top of a cleaned environment)
  std::vector<std::string> unset;            // variables removed from the environment
  std::optional<std::string> stdin_data;     // written then closed; nullopt: /dev/null
  std::chrono::milliseconds timeout{60000};  // killed with SIGKILL after this (time_allowed(): longer under Wine)
  // When set, standard input is a pipe that stays open until the child ends: stdin_data (if
  // any) is written first; then, each time output arrives, `respond` is called with all of
  // standard output and standard error so far, and what it returns is written to standard
  // input (return "" to write nothing).
  std::function<std::string(const std::string& out, const std::string& err)> respond;
};

// Runs `program` to its end. The child's environment is child_environment(env, unset).
// Throws std::runtime_error when the child cannot be started.
ProcessResult run_process(const std::filesystem::path& program, const ProcessOptions& options);

// The environment a program under test starts with, as "NAME=value" entries: the test's own
// environment minus CHURCH_USERNAME, CHURCH_PASSWORD, WORKING_PATH, TIDEWELL_LOG,
// SERVICE_ORIGIN, IDENTITY_ORIGIN, SSL_CERT_FILE and CURL_CA_BUNDLE, then `defaults` set,
// `unset` removed and `set` applied.
std::vector<std::string> child_environment(const std::map<std::string, std::string>& set,
                                           const std::vector<std::string>& unset,
                                           const std::map<std::string, std::string>& defaults = {});

}  // namespace tidewell::testing
