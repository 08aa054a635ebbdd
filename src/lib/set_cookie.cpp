#include "lib/set_cookie.hpp"

#include "lib/text.hpp"

#include <limits>

#include "lib/cookie_date.hpp"

namespace tidewell::set_cookie {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Space and tab, the white space of a Set-Cookie header.
std::string_view trim_wsp(std::string_view s) { return text::trim_blanks(s); }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

std::optional<std::int64_t> parse_max_age(std::string_view v) {
  if (v.empty() || !(is_digit(v.front()) || v.front() == '-')) return std::nullopt;
  const bool negative = v.front() == '-';
  std::string_view digits = negative ? v.substr(1) : v;
  if (digits.empty()) return std::nullopt;
  std::int64_t n = 0;
  const std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 10 - 1;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    if (n < limit) n = n * 10 + (c - '0');
  }
  return negative ? -n : n;
}

}  // namespace

std::optional<SetCookie> parse(std::string_view text) {
  const size_t semicolon = text.find(';');
  const std::string_view pair = text.substr(0, semicolon);
  std::string_view unparsed = semicolon == std::string_view::npos ? std::string_view{} : text.substr(semicolon);
  const size_t equals = pair.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  const std::string_view name = trim_wsp(pair.substr(0, equals));
  const std::string_view value = trim_wsp(pair.substr(equals + 1));
  if (name.empty() || name.size() + value.size() > kMaxNameValueBytes) return std::nullopt;
  SetCookie out;
  out.name = name;
  out.value = value;

  while (!unparsed.empty()) {
    unparsed.remove_prefix(1);  // the ";"
    const size_t next = unparsed.find(';');
    const std::string_view av = unparsed.substr(0, next);
    unparsed = next == std::string_view::npos ? std::string_view{} : unparsed.substr(next);
    const size_t eq = av.find('=');
    const std::string_view name = trim_wsp(av.substr(0, eq));
    const std::string_view value = eq == std::string_view::npos ? std::string_view{} : trim_wsp(av.substr(eq + 1));
    if (value.size() > kMaxAttributeValueBytes) continue;
    if (iequals(name, "expires")) {
      if (auto date = cookie_date::parse_cookie_date(value)) out.expires = date;
    } else if (iequals(name, "max-age")) {
      if (auto seconds = parse_max_age(value)) out.max_age = seconds;
    } else if (iequals(name, "domain")) {
      if (value.empty()) continue;
      std::string_view domain = value;
      if (domain.front() == '.') domain.remove_prefix(1);
      out.domain = ascii_lower(domain);
    } else if (iequals(name, "path")) {
      out.path = std::string(value);
    } else if (iequals(name, "secure")) {
      out.secure = true;
    } else if (iequals(name, "httponly")) {
      out.http_only = true;
    } else if (iequals(name, "samesite")) {
      out.same_site = std::string(value);
    } else if (iequals(name, "partitioned")) {
      out.partitioned = true;
    }
  }
  return out;
}

bool has_forbidden_control(std::string_view text) {
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return true;
  return false;
}

}  // namespace tidewell::set_cookie
