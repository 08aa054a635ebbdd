#pragma once
// Runs a program in a real pseudo-terminal for end-to-end tests: type keys, wait for text
// with a deadline, read everything it drew, and collect its exit status.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell::testing {

struct PtyOptions {
  std::vector<std::string> args;           // argv[1..]
  std::filesystem::path cwd;               // empty: inherit
  std::map<std::string, std::string> env;  // set on top of a cleaned environment
  std::vector<std::string> unset;          // variables removed from the environment
  unsigned short rows = 24;
  unsigned short columns = 80;
};

// Keys as a terminal sends them.
namespace keys {
inline constexpr std::string_view kEnter = "\r";
inline constexpr std::string_view kUp = "\x1b[A";
inline constexpr std::string_view kDown = "\x1b[B";
inline constexpr std::string_view kRight = "\x1b[C";
inline constexpr std::string_view kLeft = "\x1b[D";
inline constexpr std::string_view kHome = "\x1b[H";
inline constexpr std::string_view kEnd = "\x1b[F";
inline constexpr std::string_view kDelete = "\x1b[3~";
inline constexpr std::string_view kBackspace = "\x7f";
inline constexpr std::string_view kTab = "\t";
inline constexpr std::string_view kShiftTab = "\x1b[Z";
inline constexpr std::string_view kEscape = "\x1b";
inline constexpr std::string_view kCtrlC = "\x03";
inline constexpr std::string_view kCtrlD = "\x04";
inline constexpr std::string_view kCtrlU = "\x15";
}  // namespace keys

class PtyProcess {
 public:
  // Starts `program` with its standard input, output and error on a new pseudo-terminal
  // (its controlling terminal). The environment is child_environment (process.hpp) with
  // TERM=xterm-256color as a default.
  // Throws std::runtime_error when it cannot be started.
  PtyProcess(const std::filesystem::path& program, const PtyOptions& options);
  // Kills the child if it still runs.
  ~PtyProcess();
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  // Types `keys` into the terminal.
  void write(std::string_view keys);

  // Reads output until `text` appears after the end of the previous match (so the same text
  // can be awaited again for its next appearance). Returns false when the deadline passes or
  // the child closes the terminal first.
  bool wait_for(std::string_view text, std::chrono::milliseconds deadline = std::chrono::seconds(20));

  // Reads whatever is available within `quiet` and returns everything read so far.
  const std::string& output(std::chrono::milliseconds quiet = std::chrono::milliseconds(0));

  // Everything read since the end of the last match of wait_for().
  std::string unmatched() const { return output_.substr(matched_); }

  // Reads to the end and waits for the child. Returns its exit code, or 128 + signal number;
  // nothing when it has not ended within `deadline` (it is then killed).
  std::optional<int> wait_exit(std::chrono::milliseconds deadline = std::chrono::seconds(20));

  // The master side of the terminal, e.g. for tcgetattr of the terminal's mode.
  int master_fd() const { return master_; }
  pid_t pid() const { return pid_; }

 private:
  enum class Read { Data, Nothing, End };
  // Reads what arrives within `ms`.
  Read read_some(int ms);
  // Collects the exit status if the child has ended.
  bool reap();

  int master_ = -1;
  pid_t pid_ = -1;
  bool eof_ = false;
  std::optional<int> status_;
  std::string output_;
  size_t matched_ = 0;
};

}  // namespace tidewell::testing
