#pragma once
// Logging: one spdlog logger per target, registered by name ("tidewell::church"), lines of
// the form "[2024-03-05T10:00:00Z INFO  tidewell::church] message" on the console's standard
// error, and the TIDEWELL_LOG level filter over the targets.

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sys/console.hpp"

namespace tidewell::log {

// Returns the logger of `target` ("tidewell::church"), registering it on first use with the
// level the current filter gives it and the sinks installed so far. Usable before setup();
// until then only errors pass. The logger lives until the process ends. Thread-safe.
spdlog::logger& target(std::string_view name);

enum class Colour { Auto, Never };

// Applies the level filter `filter` (the value of TIDEWELL_LOG; nullopt = unset, errors
// only) to every registered logger and to those registered later. Syntax: comma-separated
// items, each a level ("info") applying to every target, or "target=level" applying to that
// target and the targets below it (the most specific item wins). Levels: error, warn, info,
// debug, trace, off. A filter that does not read is ignored as a whole (errors only) and one
// warning line on the root target "tidewell" says so.
// Colour::Auto colours level names when the console's standard error is a terminal that takes
// colours (the caller passes Colour::Never under NO_COLOR).
void setup(const std::optional<std::string>& filter, Colour colour = Colour::Auto);

// Makes `console` the one whose standard error the log lines go to (nullptr: console::standard(),
// the default), with the level names plain until the next setup(). `console` must stay alive
// while it is set. Thread-safe.
void set_console(console::Console* console);

// A filter that has been read: the level of any target. The default one passes errors only.
class Filter {
 public:
  spdlog::level::level_enum level_for(std::string_view target) const;

 private:
  friend Filter parse_filter(std::string_view filter);
  spdlog::level::level_enum every_target_ = spdlog::level::err;           // the last bare level
  std::vector<std::pair<std::string, spdlog::level::level_enum>> items_;  // "target=level", in order
};
// Parses `filter`; throws tidewell::Error naming the unreadable item.
Filter parse_filter(std::string_view filter);

// Routes every logger's records, those registered later included, to `sink` as well (tests
// capture log lines this way), formatted like the standard error lines. remove_sink undoes it.
void add_sink(spdlog::sink_ptr sink);
void remove_sink(const spdlog::sink_ptr& sink);

// A line kept at the bottom of standard error while it is set, such as a progress bar, that
// log lines must not be written onto.
class BottomLine {
 public:
  virtual ~BottomLine() = default;
  // Erases the line and leaves the cursor at its start.
  virtual void clear() = 0;
  // Draws the line again where the cursor stands.
  virtual void redraw() = 0;
};

// Makes `line` the bottom line: until unset_bottom_line(line) or another line is set, each log
// line written to standard error is preceded by line->clear() and followed by line->redraw(),
// both called with the lock of lock_standard_error() held, so the log line shows above it.
// `line` must stay alive while it is set. Thread-safe.
void set_bottom_line(BottomLine* line);
// Unsets `line` if it is the bottom line; does nothing otherwise. Once it returns, the log
// calls nothing of `line` any more. Thread-safe.
void unset_bottom_line(const BottomLine* line);

// The lock under which log lines are written to standard error. The bottom line holds it while
// it draws itself outside clear() and redraw(), so that no log line lands inside a drawing.
// Not reentrant: never taken within clear() or redraw().
std::unique_lock<std::mutex> lock_standard_error();

}  // namespace tidewell::log
