#include "lib/cookie_date.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>

#include <fmt/format.h>

namespace tidewell::cookie_date {
namespace {

using std::chrono::seconds;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::int64_t unix_seconds(clock::Instant at) { return std::chrono::floor<seconds>(at.time_since_epoch()).count(); }

}  // namespace

clock::Instant from_unix_seconds(std::int64_t s) {
  static const std::int64_t max_s = unix_seconds(clock::Instant::max()) - 1;
  static const std::int64_t min_s = std::chrono::ceil<seconds>(clock::Instant::min().time_since_epoch()).count() + 1;
  s = std::clamp(s, min_s, max_s);
  return clock::Instant{std::chrono::duration_cast<clock::Instant::duration>(seconds{s})};
}

clock::Instant later_by(clock::Instant now, std::int64_t delta) {
  const std::int64_t room = unix_seconds(clock::Instant::max()) - 1 - unix_seconds(now);
  if (delta >= room) return from_unix_seconds(std::numeric_limits<std::int64_t>::max());
  return now + std::chrono::duration_cast<clock::Instant::duration>(seconds{delta});
}

namespace {

std::int64_t civil_seconds(int year, unsigned month, unsigned day, int h, int m, int s) {
  using namespace std::chrono;
  const sys_days date{year_month_day{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}}};
  return date.time_since_epoch().count() * 86400LL + h * 3600LL + m * 60LL + s;
}

constexpr std::array<const char*, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<const char*, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<const char*, 7> kWeekdayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

struct Civil {
  int year;
  unsigned month, day, weekday;
  int hour, minute, second;
};

Civil civil_of(clock::Instant at) {
  using namespace std::chrono;
  const std::int64_t s = unix_seconds(at);
  std::int64_t days = s / 86400, rest = s % 86400;
  if (rest < 0) {
    rest += 86400;
    days -= 1;
  }
  const sys_days d{std::chrono::days{days}};
  const year_month_day ymd{d};
  return Civil{static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
               weekday{d}.c_encoding(),      static_cast<int>(rest / 3600),      static_cast<int>(rest / 60 % 60),
               static_cast<int>(rest % 60)};
}

}  // namespace

std::string format_rfc3339(clock::Instant at) {
  const Civil c = civil_of(at);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

std::optional<clock::Instant> parse_rfc3339(std::string_view s) {
  auto number = [&](size_t pos, size_t len, int& out) {
    if (pos + len > s.size()) return false;
    out = 0;
    for (size_t i = pos; i < pos + len; ++i) {
      if (!is_digit(s[i])) return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int y, mo, d, h, mi, se;
  if (!number(0, 4, y) || s.size() < 20 || s[4] != '-' || !number(5, 2, mo) || s[7] != '-' || !number(8, 2, d) ||
      (s[10] != 'T' && s[10] != 't') || !number(11, 2, h) || s[13] != ':' || !number(14, 2, mi) || s[16] != ':' ||
      !number(17, 2, se))
    return std::nullopt;
  size_t pos = 19;
  if (s[pos] == '.') {
    ++pos;
    const size_t start = pos;
    while (pos < s.size() && is_digit(s[pos])) ++pos;
    if (pos == start) return std::nullopt;
  }
  if (pos + 1 != s.size() || (s[pos] != 'Z' && s[pos] != 'z')) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(mo)},
                                        std::chrono::day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h > 23 || mi > 59 || se > 60) return std::nullopt;
  return from_unix_seconds(civil_seconds(y, mo, d, h, mi, se));
}

namespace {

bool is_date_delimiter(unsigned char c) {
  return c == 0x09 || (c >= 0x20 && c <= 0x2f) || (c >= 0x3b && c <= 0x40) || (c >= 0x5b && c <= 0x60) ||
         (c >= 0x7b && c <= 0x7e);
}

// Reads min..max digits at `pos`; fails when more digits follow.
bool read_digits(std::string_view t, size_t& pos, size_t min, size_t max, int& out) {
  size_t n = 0;
  out = 0;
  while (pos + n < t.size() && is_digit(t[pos + n])) {
    if (++n > max) return false;
    out = out * 10 + (t[pos + n - 1] - '0');
  }
  if (n < min) return false;
  pos += n;
  return true;
}

// "1*2DIGIT ( non-digit *OCTET )" and the like: the digits, then the end or a non-digit.
bool match_number(std::string_view t, size_t min, size_t max, int& out) {
  size_t pos = 0;
  return read_digits(t, pos, min, max, out);
}

bool match_time(std::string_view t, int& h, int& m, int& s) {
  size_t pos = 0;
  if (!read_digits(t, pos, 1, 2, h) || pos >= t.size() || t[pos++] != ':') return false;
  if (!read_digits(t, pos, 1, 2, m) || pos >= t.size() || t[pos++] != ':') return false;
  return read_digits(t, pos, 1, 2, s);
}

}  // namespace

std::optional<clock::Instant> parse_cookie_date(std::string_view text) {
  bool found_time = false, found_day = false, found_month = false, found_year = false;
  int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && is_date_delimiter(static_cast<unsigned char>(text[pos]))) ++pos;
    const size_t start = pos;
    while (pos < text.size() && !is_date_delimiter(static_cast<unsigned char>(text[pos]))) ++pos;
    const std::string_view token = text.substr(start, pos - start);
    if (token.empty()) continue;
    int a, b, c;
    if (!found_time && match_time(token, a, b, c)) {
      found_time = true;
      hour = a, minute = b, second = c;
    } else if (!found_day && match_number(token, 1, 2, a)) {
      found_day = true;
      day = a;
    } else if (!found_month && token.size() >= 3 && [&] {
                 const std::string prefix = ascii_lower(token.substr(0, 3));
                 for (size_t i = 0; i < kMonths.size(); ++i)
                   if (prefix == kMonths[i]) return month = static_cast<int>(i) + 1, true;
                 return false;
               }()) {
      found_month = true;
    } else if (!found_year && match_number(token, 2, 4, a)) {
      found_year = true;
      year = a;
    }
  }
  if (found_year && year >= 70 && year <= 99) year += 1900;
  if (found_year && year >= 0 && year <= 69) year += 2000;
  if (!found_time || !found_day || !found_month || !found_year) return std::nullopt;
  if (day < 1 || day > 31 || year < 1601 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                        std::chrono::day{static_cast<unsigned>(day)}};
  if (!ymd.ok()) return std::nullopt;
  return from_unix_seconds(civil_seconds(year, month, day, hour, minute, second));
}

std::string format_http_date(clock::Instant at) {
  const Civil c = civil_of(at);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kWeekdayNames[c.weekday], c.day,
                     kMonthNames[c.month - 1], c.year, c.hour, c.minute, c.second);
}

}  // namespace tidewell::cookie_date
