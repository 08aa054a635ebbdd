#include "lib/log.hpp"

#include <spdlog/details/os.h>
#include <spdlog/pattern_formatter.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "lib/error.hpp"
#include "lib/text.hpp"
#include "sys/console.hpp"

namespace tidewell::log {
namespace {

// The target every other one lies below; the filter's own warning goes there.
constexpr std::string_view kRootTarget = "tidewell";

// "%*": the level name in capitals, left-aligned in five characters.
class LevelFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    static constexpr std::array<std::string_view, 7> kNames = {"TRACE", "DEBUG", "INFO ", "WARN ",
                                                               "ERROR", "ERROR", "OFF  "};
    auto name = kNames[static_cast<size_t>(msg.level)];
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

// "%&": the message with its control characters (line feeds among them) and bidirectional
// controls escaped, so that no text a message quotes can forge a line, steer the terminal or
// reorder what is shown.
class MessageFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    const std::string escaped = text::escape_controls(std::string_view(msg.payload.data(), msg.payload.size()));
    dest.append(escaped.data(), escaped.data() + escaped.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<MessageFlag>(); }
};

std::unique_ptr<spdlog::formatter> make_formatter() {
  // Every line ends with "\n" whatever the system's own line end ("\r\n" on Windows): the
  // console makes of it what its terminal needs, and a log file reads the same everywhere.
  auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc, "\n");
  f->add_flag<LevelFlag>('*');
  f->add_flag<MessageFlag>('&');
  f->set_pattern("[%Y-%m-%dT%H:%M:%SZ %^%*%$ %n] %&");
  return f;
}

// The colours of the level names on a colour terminal, by level (trace to off), and what ends
// them: those of spdlog's colour sinks.
constexpr std::array<std::string_view, 7> kLevelColours = {
    "\033[37m", "\033[36m", "\033[32m", "\033[33m\033[1m", "\033[31m\033[1m", "\033[1m\033[41m", "\033[m"};
constexpr std::string_view kColourEnd = "\033[m";

// Standard error's sink: each line formatted and written whole on the console's standard error,
// its level name coloured when asked for and the console's standard error is a colour terminal;
// the bottom line is cleared before each line and drawn again after it, all under one lock that
// the bottom line also takes to draw.
class StderrSink final : public spdlog::sinks::sink {
 public:
  void log(const spdlog::details::log_msg& msg) override {
    std::lock_guard lock(mutex);
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    std::string line;
    if (colour_ && msg.color_range_end > msg.color_range_start) {
      line.append(formatted.data(), msg.color_range_start);
      line += kLevelColours[static_cast<size_t>(msg.level)];
      line.append(formatted.data() + msg.color_range_start, msg.color_range_end - msg.color_range_start);
      line += kColourEnd;
      line.append(formatted.data() + msg.color_range_end, formatted.size() - msg.color_range_end);
    } else {
      line.assign(formatted.data(), formatted.size());
    }
    if (bottom_line) bottom_line->clear();
    target().write(console::Stream::Error, line);
    if (bottom_line) bottom_line->redraw();
  }
  void flush() override {}
  void set_pattern(const std::string& pattern) override {
    set_formatter(std::make_unique<spdlog::pattern_formatter>(pattern, spdlog::pattern_time_type::local, "\n"));
  }
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
    std::lock_guard lock(mutex);
    formatter_ = std::move(formatter);
  }
  // Colour::Auto: level names coloured when standard error is a terminal that takes colours.
  void set_colour(Colour colour) {
    std::lock_guard lock(mutex);
    colour_ = colour == Colour::Auto && target().is_terminal(console::Stream::Error) &&
              spdlog::details::os::is_color_terminal();
  }
  void set_console(console::Console* console) {
    std::lock_guard lock(mutex);
    console_ = console;
    colour_ = false;
  }

  std::mutex mutex;
  BottomLine* bottom_line = nullptr;  // under `mutex`

 private:
  // Where the lines go; the caller holds `mutex`.
  console::Console& target() const { return console_ ? *console_ : console::standard(); }

  std::unique_ptr<spdlog::formatter> formatter_ =
      std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, "\n");
  bool colour_ = false;                  // under `mutex`
  console::Console* console_ = nullptr;  // under `mutex`
};

// Every logger registered so far, the sinks each of them writes to and the filter that sets
// their levels; all under `mutex`.
struct Registry {
  Registry() : stderr_sink(std::make_shared<StderrSink>()) {
    stderr_sink->set_formatter(make_formatter());
    sinks.push_back(stderr_sink);
  }

  std::mutex mutex;
  std::shared_ptr<StderrSink> stderr_sink;
  std::vector<spdlog::sink_ptr> sinks;  // stderr_sink first, then the added ones
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  Filter filter;
};

Registry& registry() {
  static Registry r;
  return r;
}

std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "error") return spdlog::level::err;
  if (lower == "warn") return spdlog::level::warn;
  if (lower == "info") return spdlog::level::info;
  if (lower == "debug") return spdlog::level::debug;
  if (lower == "trace") return spdlog::level::trace;
  if (lower == "off") return spdlog::level::off;
  return std::nullopt;
}

// True when `target` is `prefix` or a module below it ("tidewell" covers "tidewell::church").
bool covers(std::string_view prefix, std::string_view target) {
  if (target == prefix) return true;
  return target.size() > prefix.size() + 2 && target.substr(0, prefix.size()) == prefix &&
         target.substr(prefix.size(), 2) == "::";
}

}  // namespace

spdlog::logger& target(std::string_view name) {
  Registry& reg = registry();
  std::lock_guard lock(reg.mutex);
  auto found = reg.loggers.find(name);
  if (found == reg.loggers.end()) {
    auto logger = std::make_shared<spdlog::logger>(std::string(name), reg.sinks.begin(), reg.sinks.end());
    logger->set_level(reg.filter.level_for(name));
    found = reg.loggers.emplace(std::string(name), std::move(logger)).first;
  }
  return *found->second;
}

spdlog::level::level_enum Filter::level_for(std::string_view target) const {
  spdlog::level::level_enum level = every_target_;
  size_t specificity = 0;  // length of the item's target that set `level`; 0 = bare
  for (const auto& [prefix, item_level] : items_) {
    if (covers(prefix, target) && prefix.size() >= specificity) {
      level = item_level;
      specificity = prefix.size();
    }
  }
  return level;
}

Filter parse_filter(std::string_view filter) {
  Filter read;
  size_t start = 0;
  while (start <= filter.size()) {
    size_t comma = filter.find(',', start);
    if (comma == std::string_view::npos) comma = filter.size();
    std::string_view item = text::trim_blanks(filter.substr(start, comma - start));
    start = comma + 1;
    if (item.empty()) continue;
    size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      auto level = parse_level(item);
      if (!level) throw Error("unknown log level '" + text::excerpt(item) + "'");
      read.every_target_ = *level;
      continue;
    }
    std::string_view target = text::trim_blanks(item.substr(0, eq));
    auto level = parse_level(text::trim_blanks(item.substr(eq + 1)));
    if (!level) throw Error("unknown log level in '" + text::excerpt(item) + "'");
    if (target.empty()) throw Error("missing target in '" + text::excerpt(item) + "'");
    read.items_.emplace_back(std::string(target), *level);
  }
  return read;
}

void setup(const std::optional<std::string>& filter, Colour colour) {
  Registry& reg = registry();
  reg.stderr_sink->set_colour(colour);
  Filter levels;
  std::optional<std::string> problem;
  if (filter) {
    try {
      levels = parse_filter(*filter);
    } catch (const Error& e) {
      problem = e.message();
    }
  }
  {
    std::lock_guard lock(reg.mutex);
    reg.filter = levels;
    for (auto& [name, logger] : reg.loggers) logger->set_level(levels.level_for(name));
  }
  if (problem) {
    // The line must get through even though the filter it reports fell back to errors only.
    spdlog::logger& root = target(kRootTarget);
    root.set_level(spdlog::level::warn);
    root.warn("Ignoring the log filter TIDEWELL_LOG: {}", *problem);
    root.set_level(spdlog::level::err);
  }
}

void set_console(console::Console* console) { registry().stderr_sink->set_console(console); }

void add_sink(spdlog::sink_ptr sink) {
  Registry& reg = registry();
  std::lock_guard lock(reg.mutex);
  sink->set_formatter(make_formatter());
  reg.sinks.push_back(sink);
  for (auto& [name, logger] : reg.loggers) logger->sinks().push_back(sink);
}

void remove_sink(const spdlog::sink_ptr& sink) {
  Registry& reg = registry();
  std::lock_guard lock(reg.mutex);
  reg.sinks.erase(std::remove(reg.sinks.begin(), reg.sinks.end(), sink), reg.sinks.end());
  for (auto& [name, logger] : reg.loggers) {
    auto& sinks = logger->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
  }
}

void set_bottom_line(BottomLine* line) {
  StderrSink& sink = *registry().stderr_sink;
  std::lock_guard lock(sink.mutex);
  sink.bottom_line = line;
}

void unset_bottom_line(const BottomLine* line) {
  StderrSink& sink = *registry().stderr_sink;
  std::lock_guard lock(sink.mutex);
  if (sink.bottom_line == line) sink.bottom_line = nullptr;
}

std::unique_lock<std::mutex> lock_standard_error() { return std::unique_lock(registry().stderr_sink->mutex); }

}  // namespace tidewell::log
