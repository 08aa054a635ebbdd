#pragma once
// Logging: one spdlog logger per target ("tidewell", "tidewell::church", ...), lines of the
// form "[2024-03-05T10:00:00Z INFO  tidewell::church] message" on standard error, and the
// TIDEWELL_LOG level filter.

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

#include <optional>
#include <string>
#include <string_view>

namespace tidewell::log {

// The loggers, one per target. Usable before setup(); until then only errors pass.
spdlog::logger& main();     // "tidewell"
spdlog::logger& church();   // "tidewell::church"
spdlog::logger& bearer();   // "tidewell::bearer"
spdlog::logger& persons();  // "tidewell::persons"
spdlog::logger& report();   // "tidewell::report"
spdlog::logger& velloc();   // "tidewell::velloc"

enum class Colour { Auto, Never };

// Applies the level filter `filter` (the value of TIDEWELL_LOG; nullopt = unset, errors
// only) to every logger. Syntax: comma-separated items, each a level ("info") applying to
// every target, or "target=level" applying to that target and the targets below it (the
// most specific item wins). Levels: error, warn, info, debug, trace, off. A filter that
// does not read is ignored as a whole (errors only) and one warning line says so.
// Colour::Auto colours level names when standard error is a terminal and NO_COLOR is unset.
void setup(const std::optional<std::string>& filter, Colour colour = Colour::Auto);

// Result of reading a filter: the level for each of the six targets, or an error text.
struct Levels {
  spdlog::level::level_enum main, church, bearer, persons, report, velloc;
};
// Parses `filter`; throws tidewell::Error naming the unreadable item.
Levels parse_filter(std::string_view filter);

// Routes every logger's records to `sink` as well (tests capture log lines this way),
// formatted like the standard error lines. remove_sink undoes it.
void add_sink(spdlog::sink_ptr sink);
void remove_sink(const spdlog::sink_ptr& sink);

}  // namespace tidewell::log
