/*
 * Keeps six named spdlog loggers that write to one shared standard error sink, and sets their
 * levels from a filter string. The loggers sit in a static registry built on first use, so they
 * work before setup() has run. setup() has parse_filter turn the filter into one level per target
 * and copies the result into the registry by index. add_sink and remove_sink change the sink lists
 * of the same loggers under a mutex.
 */
#include "platform/log.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>

#include "platform/error.hpp"
#include "platform/text.hpp"

namespace tidewell::log {
namespace {

// The index ties everything together: registry().loggers, the accessors below and the field order
// of Levels all follow this order, so a new or moved name needs the same change in each of them.
constexpr std::array<const char*, 6> kTargets = {
    "tidewell", "tidewell::church", "tidewell::bearer",
    "tidewell::persons", "tidewell::report", "tidewell::velloc"};

// "%*": the level name in capitals, left-aligned in five characters.
class LevelFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    // Indexed by spdlog's level numbers, from trace at 0 to off at 6. Critical, at 5, also prints
    // as ERROR. The padding is part of the names because format() appends them as they are.
    static constexpr std::array<std::string_view, 7> kNames = {
        "TRACE", "DEBUG", "INFO ", "WARN ", "ERROR", "ERROR", "OFF  "};
    auto name = kNames[static_cast<size_t>(msg.level)];
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelFlag>();
  }
};

std::unique_ptr<spdlog::formatter> make_formatter() {
  auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  // The flag has to be registered before set_pattern, which compiles the pattern and looks up the
  // handler for %* then. The literal Z in the pattern is correct only because the formatter was
  // created for UTC.
  f->add_flag<LevelFlag>('*');
  f->set_pattern("[%Y-%m-%dT%H:%M:%SZ %^%*%$ %n] %v");
  return f;
}

struct Registry {
  std::shared_ptr<spdlog::sinks::stderr_color_sink_mt> stderr_sink;
  std::array<std::shared_ptr<spdlog::logger>, 6> loggers;
};

Registry& registry() {
  static Registry r = [] {
    Registry reg;
    reg.stderr_sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(spdlog::color_mode::never);
    reg.stderr_sink->set_formatter(make_formatter());
    for (size_t i = 0; i < kTargets.size(); ++i) {
      reg.loggers[i] = std::make_shared<spdlog::logger>(kTargets[i], reg.stderr_sink);
      reg.loggers[i]->set_level(spdlog::level::err);
    }
    return reg;
  }();
  return r;
}

std::mutex sink_mutex;

// Case does not matter, but the whole word must match, so "warning" gives nullopt. The caller
// turns nullopt into an error that quotes the item.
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

std::string_view trim(std::string_view s) { return text::trim_blanks(s); }

// True when `target` is `prefix` or a module below it ("tidewell" covers "tidewell::church").
bool covers(std::string_view prefix, std::string_view target) {
  if (target == prefix) return true;
  // The two colons keep a prefix from matching inside a name: "tidewell::per" does not cover
  // "tidewell::persons".
  return target.size() > prefix.size() + 2 && target.substr(0, prefix.size()) == prefix &&
         target.substr(prefix.size(), 2) == "::";
}

}  // namespace

spdlog::logger& main() { return *registry().loggers[0]; }
spdlog::logger& church() { return *registry().loggers[1]; }
spdlog::logger& bearer() { return *registry().loggers[2]; }
spdlog::logger& persons() { return *registry().loggers[3]; }
spdlog::logger& report() { return *registry().loggers[4]; }
spdlog::logger& velloc() { return *registry().loggers[5]; }

// Items apply from left to right, but a longer target beats a shorter one wherever it stands. In
// "tidewell::church=debug,tidewell=warn", church gets debug with specificity 16; the second item
// has size 8, so church keeps debug and the other five get warn. Between equally long targets the
// later item wins. A target that covers no logger changes nothing.
Levels parse_filter(std::string_view filter) {
  std::array<spdlog::level::level_enum, 6> levels;
  levels.fill(spdlog::level::err);
  std::array<size_t, 6> specificity{};  // length of the item's target that set each level; 0 = bare
  std::array<bool, 6> set{};
  size_t start = 0;
  while (start <= filter.size()) {
    size_t comma = filter.find(',', start);
    if (comma == std::string_view::npos) comma = filter.size();
    std::string_view item = trim(filter.substr(start, comma - start));
    start = comma + 1;
    if (item.empty()) continue;
    size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      auto level = parse_level(item);
      if (!level) throw Error("unknown log level '" + std::string(item) + "'");
      // A bare level skips targets already set by a "target=level" item, so "info" after
      // "tidewell::church=debug" leaves church at debug.
      for (size_t i = 0; i < levels.size(); ++i)
        if (!set[i] || specificity[i] == 0) levels[i] = *level, set[i] = true;
      continue;
    }
    std::string_view target = trim(item.substr(0, eq));
    auto level = parse_level(trim(item.substr(eq + 1)));
    if (!level) throw Error("unknown log level in '" + std::string(item) + "'");
    if (target.empty()) throw Error("missing target in '" + std::string(item) + "'");
    for (size_t i = 0; i < levels.size(); ++i) {
      if (covers(target, kTargets[i]) && (!set[i] || target.size() >= specificity[i])) {
        levels[i] = *level;
        specificity[i] = target.size();
        set[i] = true;
      }
    }
  }
  return {levels[0], levels[1], levels[2], levels[3], levels[4], levels[5]};
}

void setup(const std::optional<std::string>& filter, Colour colour) {
  Registry& reg = registry();
  bool no_color = std::getenv("NO_COLOR") != nullptr;
  reg.stderr_sink->set_color_mode(colour == Colour::Auto && !no_color ? spdlog::color_mode::automatic
                                                                      : spdlog::color_mode::never);
  Levels levels{spdlog::level::err, spdlog::level::err, spdlog::level::err,
                spdlog::level::err, spdlog::level::err, spdlog::level::err};
  std::optional<std::string> problem;
  if (filter) {
    try {
      // The assignment happens only if the whole filter reads, so one bad item leaves all six
      // levels at the errors-only default.
      levels = parse_filter(*filter);
    } catch (const Error& e) {
      problem = e.message();
    }
  }
  const std::array<spdlog::level::level_enum, 6> by_index = {
      levels.main, levels.church, levels.bearer, levels.persons, levels.report, levels.velloc};
  for (size_t i = 0; i < by_index.size(); ++i) reg.loggers[i]->set_level(by_index[i]);
  if (problem) {
    // The line must get through even though the filter it reports fell back to errors only.
    main().set_level(spdlog::level::warn);
    main().warn("Ignoring the log filter TIDEWELL_LOG: {}", *problem);
    main().set_level(spdlog::level::err);
  }
}

void add_sink(spdlog::sink_ptr sink) {
  std::lock_guard lock(sink_mutex);
  // This replaces whatever formatter the sink had before.
  sink->set_formatter(make_formatter());
  for (auto& logger : registry().loggers) logger->sinks().push_back(sink);
}

void remove_sink(const spdlog::sink_ptr& sink) {
  std::lock_guard lock(sink_mutex);
  for (auto& logger : registry().loggers) {
    auto& sinks = logger->sinks();
    // Erases every equal entry, so one call also undoes repeated add_sink calls with the same
    // sink.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
  }
}

}  // namespace tidewell::log
