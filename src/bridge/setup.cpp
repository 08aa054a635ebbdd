// The interactive side of the bridge configuration: Config::update asks for each zone's chat
// id, the transfer start date and the relay address, then writes the file; Config::force_load
// runs it when no file exists yet.

#include <chrono>
#include <cstdio>
#include <unordered_set>

#include "bridge/config.hpp"
#include "lib/error.hpp"
#include "lib/prompt.hpp"
#include "lib/text.hpp"
#include "sys/console.hpp"

namespace tidewell::velloc::config {
namespace {

// Setup runs as one pass over a Config held in memory: the terminal is checked, the people list is
// reduced to distinct zones, the questions are asked, and the file is written once at the end.
// Dates are kept as seconds since 1970-01-01 UTC and cross the prompt as text, so the formatter
// and the parser here must stay inverses for whole days. The date and address questions repeat
// until their validator accepts the answer, while chat ids are stored as typed. First use ends by
// reading back the file that was just written.
constexpr std::int64_t kSecondsPerDay = 86400;

// The dates a transfer start can be given as and shown as: years -9999 to 9999, so that every
// date shown as a default reads back as the same date.
constexpr std::chrono::sys_days kFirstDate{std::chrono::year{-9999} / 1 / 1};
constexpr std::chrono::sys_days kLastDate{std::chrono::year{9999} / 12 / 31};

// Reads 1 to `max_digits` decimal digits.
bool read_digits(std::string_view text, std::size_t max_digits, int& out) {
  // Checking the length first bounds the value before the cast. Leading zeros count towards the
  // limit, so "02024" is refused as a four-digit year.
  if (text.size() > max_digits) return false;
  std::optional<std::uint64_t> value = text::parse_decimal(text);
  if (!value) return false;
  out = static_cast<int>(*value);  // at most max_digits digits, which int holds
  return true;
}

// Every prompt of the setup needs the terminal; checking first means that no question is
// half-asked and nothing is fetched or written when none can be answered.
void require_terminal(const console::Console& terminal) {
  const char* missing = !terminal.is_terminal(console::Stream::Input)   ? "standard input"
                        : !terminal.is_terminal(console::Stream::Error) ? "standard error"
                                                                        : nullptr;
  if (missing)
    throw Error(std::string("Cannot ask for the Velloc settings: ") + missing +
                " is not a terminal; run the settings command in a terminal");
}

}  // namespace

std::string transfer_date_text(std::int64_t seconds) {
  using namespace std::chrono;
  std::int64_t day_count = seconds / kSecondsPerDay;
  // Division truncates towards zero, so -1 second gives day 0 with remainder -1; the decrement
  // makes it day -1, shown as 1969-12-31.
  if (seconds % kSecondsPerDay < 0) --day_count;  // whole days, rounded towards the past
  // Tested on the 64-bit count, before the conversion to calendar types whose year has a much
  // smaller range. Both end dates are accepted.
  if (day_count < kFirstDate.time_since_epoch().count() || day_count > kLastDate.time_since_epoch().count())
    return "1970-01-01";
  year_month_day ymd{sys_days{days{day_count}}};
  int year = int(ymd.year());
  char buf[16];
  // The sign is printed apart from the digits so that the year keeps four of them: -44 becomes
  // "-0044", where %04d alone would give "-044".
  std::snprintf(buf, sizeof buf, "%s%04d-%02u-%02u", year < 0 ? "-" : "", year < 0 ? -year : year,
                unsigned(ymd.month()), unsigned(ymd.day()));
  return buf;
}

bool is_relay_address(std::string_view address) {
  // The last colon separates the port, so "[::1]:8011" splits into "[::1]" and "8011". Refusing a
  // colon at position 0 also guarantees a non-empty host for front() and back() below.
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view host = address.substr(0, colon);
  std::string_view port = address.substr(colon + 1);
  if (host.front() == '[' || host.back() == ']') {
    // Brackets must come as a pair around at least one character; "[]:8011" fails here.
    if (host.size() < 3 || host.front() != '[' || host.back() != ']') return false;
    host = host.substr(1, host.size() - 2);
  }
  for (char c : host) {
    // Where char is signed, bytes from 0x80 up would compare as negative and be refused as control
    // characters; unsigned, they pass.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F || c == '[' || c == ']' || c == '/') return false;
  }
  std::optional<std::uint64_t> number = port.size() <= 5 ? text::parse_decimal(port) : std::nullopt;
  return number && *number >= 1 && *number <= 65535;
}

std::optional<std::int64_t> parse_transfer_date(std::string_view text) {
  // A leading minus belongs to the year, so it is taken off before the separators are searched
  // for; otherwise "-0044-03-15" would split at its sign.
  bool negative = !text.empty() && text[0] == '-';
  std::string_view rest = negative ? text.substr(1) : text;
  std::size_t first = rest.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  std::size_t second = rest.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  int year = 0, month = 0, day = 0;
  if (!read_digits(rest.substr(0, first), 4, year) ||
      !read_digits(rest.substr(first + 1, second - first - 1), 2, month) ||
      !read_digits(rest.substr(second + 1), 2, day))
    return std::nullopt;
  using namespace std::chrono;
  year_month_day ymd{std::chrono::year{negative ? -year : year}, std::chrono::month{static_cast<unsigned>(month)},
                     std::chrono::day{static_cast<unsigned>(day)}};
  // The digit counts alone would let 2023-02-29 or month 13 through; ok() refuses dates the
  // calendar lacks.
  if (!ymd.ok()) return std::nullopt;
  return static_cast<std::int64_t>(sys_days{ymd}.time_since_epoch().count()) * kSecondsPerDay;
}

void Config::update(Config& config, PeopleSource& people_source, const workspace::Workspace& work,
                    console::Console& terminal) {
  require_terminal(terminal);
  terminal.write(console::Stream::Output, "Getting the newest data about zone chats...\n");
  std::vector<persons::Person> people = people_source.get_cached_people_list();

  std::vector<std::pair<std::uint64_t, std::string>> zones;
  // Many people share a zone, so each id is asked about once, in order of first appearance and
  // under the name found there.
  std::unordered_set<std::uint64_t> seen;
  for (const persons::Person& p : people) {
    if (!p.zoneId || !p.zoneName) continue;
    if (seen.insert(*p.zoneId).second) zones.emplace_back(*p.zoneId, *p.zoneName);
  }

  for (const auto& [zone_id, zone_name] : zones) {
    auto current = config.zone_chats.find(zone_id);
    std::string answer =
        prompt::text(terminal, "Enter the Messenger zone chat ID for " + zone_name + ". Leave blank to skip.",
                     current == config.zone_chats.end() ? std::string() : current->second);
    // A blank answer removes the zone's entry instead of storing an empty id. Entries for zones
    // absent from the people list are not touched.
    if (answer.empty()) {
      config.zone_chats.erase(zone_id);
    } else {
      config.zone_chats[zone_id] = answer;
    }
  }

  const std::string default_date = transfer_date_text(config.last_transfer_start);
  for (;;) {
    std::string answer =
        prompt::text(terminal, "Enter the date of when the transfer started in YYYY-MM-DD format.", default_date);
    if (auto seconds = parse_transfer_date(answer)) {
      config.last_transfer_start = *seconds;
      break;
    }
    terminal.write(console::Stream::Output, "Invalid date format, try again\n");
  }

  for (;;) {
    std::string answer = prompt::text(
        terminal, "Enter the path at which to connect to Velloc. If unsure, leave as default.", config.velloc_socket);
    if (is_relay_address(answer)) {
      config.velloc_socket = std::move(answer);
      break;
    }
    terminal.write(console::Stream::Output,
                   "Invalid address: expected host:port, such as 127.0.0.1:8011, with a port from 1 to 65535; "
                   "try again\n");
  }
  // Reached only after both loops have accepted an answer; an exception before this point leaves
  // the file as it was, though `config` may already be partly changed.
  config.write_file(work);
}

Config Config::force_load(PeopleSource& people, const workspace::Workspace& work, const clock::Clock& clock,
                          console::Console& terminal) {
  if (std::optional<Config> stored = potential_load(work)) return std::move(*stored);
  terminal.write(console::Stream::Output, "You haven't configured this program to work with Velloc yet.\n");
  Config config = make_default(clock);
  update(config, people, work, terminal);
  // Returning what the file yields, not the local `config`, gives the first run the same settings
  // a later run would load.
  return read_file(work);
}

}  // namespace tidewell::velloc::config
