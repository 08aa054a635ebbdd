// The interactive side of the bridge configuration: Config::update asks for each zone's chat
// id, the transfer start date and the relay address, then writes the file; Config::force_load
// runs it when no file exists yet.

#include <charconv>
#include <chrono>
#include <iostream>
#include <unordered_set>

#include "church.hpp"
#include "platform/error.hpp"
#include "platform/prompt.hpp"
#include "velloc/config.hpp"

namespace tidewell::velloc::config {
namespace {

// The clock counts no leap seconds, so each day has exactly this many seconds and a date converts
// by plain multiplication.
constexpr std::int64_t kSecondsPerDay = 86400;

// "YYYY-MM-DD" (UTC) of `seconds` since the epoch; 1970-01-01 when it is out of range.
std::string date_text(std::int64_t seconds) {
  using namespace std::chrono;
  std::int64_t days = seconds >= 0 ? seconds / kSecondsPerDay : -((-seconds + kSecondsPerDay - 1) / kSecondsPerDay);
  year_month_day ymd{sys_days{std::chrono::days{days}}};
  if (!ymd.ok() || int(ymd.year()) < 0 || int(ymd.year()) > 9999) return "1970-01-01";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
  return buf;
}

bool read_number(std::string_view text, int& out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

// Reads "year-month-day" (a year of up to four digits, month and day of one or two digits)
// and returns the seconds from the epoch to that day's midnight UTC, or nothing when the text
// is not a real calendar date.
std::optional<std::int64_t> parse_transfer_date(std::string_view text) {
  size_t first = text.find('-', text.empty() || text[0] != '-' ? 0 : 1);
  if (first == std::string_view::npos) return std::nullopt;
  size_t second = text.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::string_view y = text.substr(0, first), m = text.substr(first + 1, second - first - 1),
                   d = text.substr(second + 1);
  if (m.size() > 2 || d.size() > 2 || y.empty() || y.size() > 5) return std::nullopt;
  for (std::string_view part : {y.substr(y[0] == '-' ? 1 : 0), m, d})
    for (char c : part)
      if (c < '0' || c > '9') return std::nullopt;
  int year = 0, month = 0, day = 0;
  if (!read_number(y, year) || !read_number(m, month) || !read_number(d, day)) return std::nullopt;
  using namespace std::chrono;
  year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                     std::chrono::day{static_cast<unsigned>(day)}};
  if (!ymd.ok()) return std::nullopt;
  return static_cast<std::int64_t>(sys_days{ymd}.time_since_epoch().count()) * kSecondsPerDay;
}

void Config::update(Config& config, church::ChurchClient& client) {
  std::cout << "Getting the newest data about zone chats...\n" << std::flush;
  std::vector<persons::Person> people = client.get_cached_people_list();

  std::vector<std::pair<std::uint64_t, std::string>> zones;
  std::unordered_set<std::uint64_t> seen;
  for (const persons::Person& p : people) {
    if (!p.zoneId || !p.zoneName) continue;
    if (seen.insert(*p.zoneId).second) zones.emplace_back(*p.zoneId, *p.zoneName);
  }

  for (const auto& [zone_id, zone_name] : zones) {
    auto current = config.zone_chats.find(zone_id);
    std::string answer = prompt::text("Enter the Messenger zone chat ID for " + zone_name + ". Leave blank to skip.",
                                      current == config.zone_chats.end() ? std::string() : current->second);
    if (answer.empty()) {
      config.zone_chats.erase(zone_id);
    } else {
      config.zone_chats[zone_id] = answer;
    }
  }

  const std::string default_date = date_text(config.last_transfer_start);
  for (;;) {
    std::string answer =
        prompt::text("Enter the date of when the transfer started in YYYY-MM-DD format.", default_date);
    if (auto seconds = parse_transfer_date(answer)) {
      config.last_transfer_start = *seconds;
      break;
    }
    std::cout << "Invalid date format, try again\n" << std::flush;
  }

  config.velloc_socket =
      prompt::text("Enter the path at which to connect to Velloc. If unsure, leave as default.", config.velloc_socket);
  config.write_file(client.env.working_path);
}

Config Config::force_load(church::ChurchClient& client) {
  std::filesystem::path path = file_path(client.env.working_path);
  std::error_code ec;
  bool exists = std::filesystem::exists(path, ec);
  if (ec) throw Error("Could not check the bridge configuration file " + path.string(), {ec.message()});
  if (exists) return read_file(client.env.working_path);
  std::cout << "You haven't configured this program to work with Velloc yet.\n" << std::flush;
  Config config = make_default(*client.clock);
  update(config, client);
  return read_file(client.env.working_path);
}

}  // namespace tidewell::velloc::config
