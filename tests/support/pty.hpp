#pragma once
// Runs a program in a real pseudo-terminal for end-to-end tests: type keys, wait for text
// with a deadline, read everything it wrote and the screen it drew (testing::Screen, of the
// terminal's size), and collect its exit status. Every deadline below is stretched for a
// Windows program as time_allowed() (runner.hpp) says.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "screen.hpp"

namespace tidewell::testing {

struct PtyOptions {
  std::vector<std::string> args;           // argv[1..]
  std::filesystem::path cwd;               // empty: inherit
  std::map<std::string, std::string> env;  // set on top of a cleaned environment
  std::vector<std::string> unset;          // variables removed from the environment
  // The terminal's size, set before the program starts, and its screen's.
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
  // Types `keys` into the terminal as a user does, once the program reads it key by key: after
  // the terminal's echo and line mode are off, so that no key is echoed by the terminal or held
  // back for a line, and after the keys typed before have been read, so that two keys never
  // reach the program as one sequence; after a lone Escape, also not before kEscapeTime, within
  // which a terminal program (or Wine's console host) takes what follows as part of the same
  // key (Escape, then an arrow key, would be read as Alt and the arrow). Output is read meanwhile. A
  // program sets that mode before it draws a prompt; a console host (Wine's) only when the
  // program first reads, just after its first prompt is drawn. Throws std::runtime_error when
  // the mode is not set or the keys before are not read within `deadline`, or the program ends.
  void type(std::string_view keys, std::chrono::milliseconds deadline = std::chrono::seconds(20));

  // Reads output until `text` appears after the end of the previous match (so the same text
  // can be awaited again for its next appearance). Returns false when the deadline passes or
  // the child closes the terminal first.
  bool wait_for(std::string_view text, std::chrono::milliseconds deadline = std::chrono::seconds(20));

  // Reads output until the screen or what scrolled off it shows `text` (Screen::times_shown).
  // Returns false when the deadline passes or the child closes the terminal first.
  bool wait_for_screen(std::string_view text, std::chrono::milliseconds deadline = std::chrono::seconds(20));
  // The same, until it shows at least `times` times: a prompt asked again is awaited with 2.
  bool wait_for_screen(std::string_view text, std::size_t times,
                       std::chrono::milliseconds deadline = std::chrono::seconds(20));
  // Reads output until `shown` holds for the screen. The output is carried out on the screen
  // one redrawing of a line at a time (up to each carriage return), so what is drawn and
  // overwritten within one read is seen too. Returns false as wait_for_screen does.
  bool wait_until(const std::function<bool(const Screen&)>& shown,
                  std::chrono::milliseconds deadline = std::chrono::seconds(20));

  // The screen as everything read so far left it.
  const Screen& screen() const {
    show_all();
    return screen_;
  }

  // Calls `watch` with the screen after each piece of output read from now on has been carried
  // out on it, and before each carriage return in it, e.g. to check every drawing of a line
  // that is drawn again and again, however the output was split into reads; an empty one ends
  // the watch. What `watch` refers to must outlive the reads that follow.
  void watch_screen(std::function<void(const Screen&)> watch) { watch_ = std::move(watch); }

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
  // What a read does with the screen.
  enum class Show {
    All,     // carries out everything read on it
    Nothing  // leaves it to show_next(), so a drawing overwritten within the same read is seen
  };
  // Reads what arrives within `ms`.
  Read read_some(int ms, Show show = Show::All);
  // Carries out on the screen the output read but not yet shown, up to the next carriage
  // return (which starts each redrawing of a line), and calls the watch. Returns false when
  // everything read is already shown.
  bool show_next() const;
  void show_all() const {
    while (show_next()) {
    }
  }
  // Collects the exit status if the child has ended.
  bool reap();

  // Whether nothing typed waits to be read at the terminal's other side.
  bool input_read() const;

  static constexpr std::chrono::milliseconds kEscapeTime{200};
  bool lone_escape_typed_ = false;

  int master_ = -1;
  std::string slave_name_;  // the other side's device, to ask how much input waits there
  pid_t pid_ = -1;
  bool eof_ = false;
  std::optional<int> status_;
  std::string output_;
  size_t matched_ = 0;
  // The screen, and the output read but not yet carried out on it: shown when asked for.
  mutable Screen screen_;
  mutable std::string unshown_;
  std::filesystem::path program_;  // for time_allowed()
  std::function<void(const Screen&)> watch_;
};

// What the terminal shows, for a test's messages: the rows scrolled off, then the screen's,
// each line ended by '\n'.
std::string shown(const PtyProcess& p);

}  // namespace tidewell::testing
