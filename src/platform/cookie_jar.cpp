/*
 * Keeps HTTP cookies in memory by the rules of RFC 6265, answers which of them go with a request,
 * and turns them into text lines and back. A Set-Cookie text passes through parse_set_cookie, and
 * store then settles expiry, domain and path against the request URL before putting the cookie in
 * cookies_. cookie_header filters and orders that same vector; to_text and load_text carry it to
 * and from one JSON record per line. A bad Set-Cookie is dropped silently, while a bad record
 * throws Error. No lock is taken around cookies_, so calls overlapping store, load or clear need
 * ordering by the caller.
 */
#include "platform/cookie_jar.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <libpsl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/error.hpp"
#include "platform/files.hpp"

namespace tidewell::cookie_jar {
namespace {

using std::chrono::seconds;

// ---- text helpers ----------------------------------------------------------------------

bool is_wsp(char c) { return c == ' ' || c == '\t'; }
// Compares by range rather than through std::isdigit, so the locale plays no part and a negative
// char is harmless.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The result is a view into `s`, so it lives no longer than the text behind it.
std::string_view trim_wsp(std::string_view s) {
  while (!s.empty() && is_wsp(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_wsp(s.back())) s.remove_suffix(1);
  return s;
}

// Bytes outside A-Z pass unchanged, so non-ASCII text keeps its bytes whatever the locale.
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

// Control characters other than HTAB: a header value holding one is refused.
bool has_forbidden_control(std::string_view s) {
  // The unsigned loop variable matters: as a signed char, a UTF-8 byte such as 0xC3 would be
  // negative and count as below 0x20.
  for (unsigned char c : s)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return true;
  return false;
}

// ---- instants --------------------------------------------------------------------------

std::int64_t unix_seconds(clock::Instant at) {
  // floor rather than a truncating cast keeps instants before 1970 in order: half a second before
  // the epoch gives -1, where truncation would give 0.
  return std::chrono::floor<seconds>(at.time_since_epoch()).count();
}

// The instant `s` seconds after the epoch, clamped to the range of clock::Instant.
clock::Instant from_unix_seconds(std::int64_t s) {
  // Both bounds stop a second short of the clock's limits, so the conversion below to a finer unit
  // can't overflow. Callers rely on this and pass the int64 minimum or maximum to mean the
  // earliest or latest instant.
  static const std::int64_t max_s = unix_seconds(clock::Instant::max()) - 1;
  static const std::int64_t min_s =
      std::chrono::ceil<seconds>(clock::Instant::min().time_since_epoch()).count() + 1;
  s = std::clamp(s, min_s, max_s);
  return clock::Instant{std::chrono::duration_cast<clock::Instant::duration>(seconds{s})};
}

// `now` plus `delta` seconds (delta > 0), clamped to the range of clock::Instant.
clock::Instant later_by(clock::Instant now, std::int64_t delta) {
  // The room left is computed first and compared with `delta`, because adding a huge Max-Age to
  // `now` directly could overflow.
  const std::int64_t room = unix_seconds(clock::Instant::max()) - 1 - unix_seconds(now);
  if (delta >= room) return from_unix_seconds(std::numeric_limits<std::int64_t>::max());
  return now + std::chrono::duration_cast<clock::Instant::duration>(seconds{delta});
}

// Takes the fields as UTC and needs a date already checked with ok(). For example, 1970-01-02
// 01:00:00 is 1 * 86400 + 3600 = 90000. A second of 60 simply carries into the next minute.
std::int64_t civil_seconds(int year, unsigned month, unsigned day, int h, int m, int s) {
  using namespace std::chrono;
  const sys_days date{year_month_day{std::chrono::year{year}, std::chrono::month{month},
                                     std::chrono::day{day}}};
  return date.time_since_epoch().count() * 86400LL + h * 3600LL + m * 60LL + s;
}

// Lower case for comparison with a lowered token when reading dates; the index plus one is the
// month number.
constexpr std::array<const char*, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
// The spelling written out by format_http_date, looked up with the month number minus one.
constexpr std::array<const char*, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Starts at Sunday because c_encoding() numbers the weekdays from Sunday as 0.
constexpr std::array<const char*, 7> kWeekdayNames = {"Sun", "Mon", "Tue", "Wed",
                                                      "Thu", "Fri", "Sat"};

struct Civil {
  int year;
  // Month and day count from 1, weekday from 0 for Sunday.
  unsigned month, day, weekday;
  int hour, minute, second;
};

Civil civil_of(clock::Instant at) {
  using namespace std::chrono;
  const std::int64_t s = unix_seconds(at);
  std::int64_t days = s / 86400, rest = s % 86400;
  // Division truncates toward zero, so times before 1970 leave a negative remainder. For s = -1,
  // days is 0 and rest is -1; the correction gives day -1 and second 86399, which is 1969-12-31
  // 23:59:59.
  if (rest < 0) {
    rest += 86400;
    days -= 1;
  }
  const sys_days d{std::chrono::days{days}};
  const year_month_day ymd{d};
  return Civil{static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
               static_cast<unsigned>(ymd.day()), weekday{d}.c_encoding(),
               static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
               static_cast<int>(rest % 60)};
}

// Whole seconds only: a cookie whose expiry has a fraction may, once saved and loaded, expire up
// to a second earlier than it would have in memory.
std::string format_rfc3339(clock::Instant at) {
  const Civil c = civil_of(at);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", c.year, c.month, c.day, c.hour,
                     c.minute, c.second);
}

// Reads "YYYY-MM-DDTHH:MM:SSZ" (a fraction of a second is accepted and dropped).
std::optional<clock::Instant> parse_rfc3339(std::string_view s) {
  // Reads exactly `len` digits at a fixed position and checks the bounds itself, so it may be
  // called on a text that is too short.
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
  // The size test stands before the first direct index into `s`. Twenty characters is the shortest
  // full form, which also makes s[19] below readable.
  if (!number(0, 4, y) || s.size() < 20 || s[4] != '-' || !number(5, 2, mo) || s[7] != '-' ||
      !number(8, 2, d) || (s[10] != 'T' && s[10] != 't') || !number(11, 2, h) ||
      s[13] != ':' || !number(14, 2, mi) || s[16] != ':' || !number(17, 2, se))
    return std::nullopt;
  size_t pos = 19;
  if (s[pos] == '.') {
    ++pos;
    const size_t start = pos;
    while (pos < s.size() && is_digit(s[pos])) ++pos;
    if (pos == start) return std::nullopt;
  }
  // The length is compared first: it proves that `pos` is the last character before s[pos] is
  // read, and it refuses anything after the Z.
  if (pos + 1 != s.size() || (s[pos] != 'Z' && s[pos] != 'z')) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year{y},
                                        std::chrono::month{static_cast<unsigned>(mo)},
                                        std::chrono::day{static_cast<unsigned>(d)}};
  // ok() refuses dates such as February 30. Second 60 is let through as a leap second and becomes
  // the first second of the next minute.
  if (!ymd.ok() || h > 23 || mi > 59 || se > 60) return std::nullopt;
  return from_unix_seconds(civil_seconds(y, mo, d, h, mi, se));
}

// ---- cookie dates (RFC 6265 section 5.1.1) ---------------------------------------------

bool is_date_delimiter(unsigned char c) {
  // The colon, 0x3a, falls between two of these ranges and is no delimiter, so "08:49:37" stays
  // one token for match_time.
  return c == 0x09 || (c >= 0x20 && c <= 0x2f) || (c >= 0x3b && c <= 0x40) ||
         (c >= 0x5b && c <= 0x60) || (c >= 0x7b && c <= 0x7e);
}

// Reads min..max digits at `pos`; fails when more digits follow.
bool read_digits(std::string_view t, size_t& pos, size_t min, size_t max, int& out) {
  size_t n = 0;
  out = 0;
  while (pos + n < t.size() && is_digit(t[pos + n])) {
    // Giving up at the first digit beyond `max` keeps `out` small and makes "1994" fail as a
    // two-digit day instead of being read as 19. `pos` moves only on success, though `out` may
    // hold a partial number after a failure.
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
  // The bounds test comes before t[pos++], which both checks the colon and steps over it. After
  // the seconds, any non-digit tail is accepted, so "8:49:37x" still reads as a time.
  if (!read_digits(t, pos, 1, 2, h) || pos >= t.size() || t[pos++] != ':') return false;
  if (!read_digits(t, pos, 1, 2, m) || pos >= t.size() || t[pos++] != ':') return false;
  return read_digits(t, pos, 1, 2, s);
}

// ---- URLs ------------------------------------------------------------------------------

struct RequestUrl {
  std::string scheme;  // lower case
  std::string host;    // lower case
  std::string path;    // as it appears in the URL, "/" when empty
  // Set for IPv4 and bracketed IPv6 hosts, which domain_match never matches by suffix.
  bool host_is_ip = false;
};

std::optional<RequestUrl> parse_request_url(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  if (!handle) return std::nullopt;
  // The copy gives curl a terminated string, which a string_view doesn't promise. With no flags
  // set, curl guesses no scheme, so a URL without one is refused.
  if (curl_url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  // curl allocates the text of a part; it is copied and then released with curl_free. A part that
  // can't be had comes back as nothing.
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* text = nullptr;
    if (curl_url_get(handle.get(), which, &text, 0) != CURLUE_OK || text == nullptr)
      return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
  };
  auto scheme = part(CURLUPART_SCHEME);
  auto host = part(CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;
  RequestUrl out;
  out.scheme = ascii_lower(*scheme);
  if (out.scheme != "http" && out.scheme != "https") return std::nullopt;
  out.host = ascii_lower(*host);
  out.path = part(CURLUPART_PATH).value_or("/");
  if (out.path.empty()) out.path = "/";
  in_addr v4{};
  // curl returns an IPv6 host with its brackets, so the first character is enough to tell;
  // inet_pton returns 1 just for a dotted IPv4 address.
  out.host_is_ip = out.host.front() == '[' || inet_pton(AF_INET, out.host.c_str(), &v4) == 1;
  return out;
}

// ---- matching (RFC 6265 sections 5.1.3 and 5.1.4) --------------------------------------

bool domain_match(const RequestUrl& request, std::string_view domain) {
  const std::string_view host = request.host;
  if (host == domain) return true;
  if (request.host_is_ip || domain.empty() || host.size() <= domain.size()) return false;
  // The character before the suffix must be a dot. For "a.example.com" and "example.com" that is
  // index 13 - 11 - 1 = 1, a dot, so they match; "badexample.com" has a 'd' there and doesn't.
  return host.substr(host.size() - domain.size()) == domain &&
         host[host.size() - domain.size() - 1] == '.';
}

// The directory of the request path without its last slash: "/a/b" gives "/a", while "/a" gives
// "/".
std::string default_path(std::string_view uri_path) {
  if (uri_path.empty() || uri_path.front() != '/') return "/";
  const size_t last = uri_path.rfind('/');
  if (last == 0) return "/";
  return std::string(uri_path.substr(0, last));
}

bool path_match(std::string_view request_path, std::string_view cookie_path) {
  if (request_path == cookie_path) return true;
  if (request_path.size() <= cookie_path.size() ||
      request_path.substr(0, cookie_path.size()) != cookie_path)
    return false;
  // A shared prefix must end at a segment border: cookie path "/docs" covers "/docs/x" but not
  // "/docsearch", and "/docs/" covers "/docs/x" through its own final slash.
  return cookie_path.back() == '/' || request_path[cookie_path.size()] == '/';
}

bool is_public_suffix(const std::string& domain) {
  // Found once and kept for the life of the process; the list built into libpsl is preferred, and
  // psl_latest is tried when there is none.
  static const psl_ctx_t* psl = [] {
    const psl_ctx_t* builtin = psl_builtin();
    return builtin != nullptr ? builtin : psl_latest(nullptr);
  }();
  // Without any list, every Domain attribute is treated as a public suffix (host-only).
  if (psl == nullptr) return true;
  return psl_is_public_suffix(psl, domain.c_str()) != 0;
}

// ---- Set-Cookie parsing (RFC 6265 section 5.2) -----------------------------------------

struct SetCookie {
  std::string name;
  std::string value;
  std::optional<clock::Instant> expires;
  // Kept apart from `expires` because store lets Max-Age win over Expires, whichever came first in
  // the text.
  std::optional<std::int64_t> max_age;
  std::optional<std::string> domain;  // leading dot removed, lower case
  std::optional<std::string> path;    // value of the last Path attribute, as given
  bool secure = false;
  bool http_only = false;
  std::optional<std::string> same_site;
  bool partitioned = false;
};

std::optional<std::int64_t> parse_max_age(std::string_view v) {
  if (v.empty() || !(is_digit(v.front()) || v.front() == '-')) return std::nullopt;
  const bool negative = v.front() == '-';
  std::string_view digits = negative ? v.substr(1) : v;
  if (digits.empty()) return std::nullopt;
  std::int64_t n = 0;
  // Digits stop being added once `n` reaches this limit, so an absurdly long number settles at a
  // huge value instead of overflowing. The loop still runs on, to refuse a later non-digit.
  const std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 10 - 1;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    if (n < limit) n = n * 10 + (c - '0');
  }
  return negative ? -n : n;
}

std::optional<SetCookie> parse_set_cookie(std::string_view text) {
  const size_t semicolon = text.find(';');
  const std::string_view pair = text.substr(0, semicolon);
  std::string_view unparsed =
      semicolon == std::string_view::npos ? std::string_view{} : text.substr(semicolon);
  // Splits at the first '=', so "a=b=c" is the cookie "a" with the value "b=c". A pair without '='
  // or with an empty name is no cookie.
  const size_t equals = pair.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  SetCookie out;
  out.name = trim_wsp(pair.substr(0, equals));
  out.value = trim_wsp(pair.substr(equals + 1));
  if (out.name.empty()) return std::nullopt;

  // Every pass starts with `unparsed` at a ';' and removes it, so the loop always advances. A
  // repeated attribute overrides the earlier one, and unknown names are ignored.
  while (!unparsed.empty()) {
    unparsed.remove_prefix(1);  // the ";"
    const size_t next = unparsed.find(';');
    const std::string_view av = unparsed.substr(0, next);
    unparsed = next == std::string_view::npos ? std::string_view{} : unparsed.substr(next);
    const size_t eq = av.find('=');
    const std::string_view name = trim_wsp(av.substr(0, eq));
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view{} : trim_wsp(av.substr(eq + 1));
    if (iequals(name, "expires")) {
      // An unreadable date leaves an earlier valid Expires standing; Max-Age below works the same
      // way.
      if (auto date = parse_cookie_date(value)) out.expires = date;
    } else if (iequals(name, "max-age")) {
      if (auto seconds = parse_max_age(value)) out.max_age = seconds;
    } else if (iequals(name, "domain")) {
      // An empty Domain is skipped, so an earlier one still counts.
      if (value.empty()) continue;
      std::string_view domain = value;
      if (domain.front() == '.') domain.remove_prefix(1);
      out.domain = ascii_lower(domain);
    } else if (iequals(name, "path")) {
      // Stored even when empty or without a leading slash: the last Path decides, and store falls
      // back to the default path for such a value.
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

// Copies the attributes that the jar file carries in raw_cookie.
void apply_flags(Cookie& cookie, SetCookie& parsed) {
  // Name, value and SameSite are moved out of `parsed`, so they must not be read from it
  // afterwards. Domain, path and the effective expiry are left to the caller.
  cookie.name = std::move(parsed.name);
  cookie.value = std::move(parsed.value);
  cookie.secure = parsed.secure;
  cookie.http_only = parsed.http_only;
  cookie.same_site = std::move(parsed.same_site);
  cookie.partitioned = parsed.partitioned;
  cookie.max_age = parsed.max_age;
  cookie.expires_attribute = parsed.expires;
}

bool expired(const Cookie& cookie, clock::Instant now) {
  // A cookie without an expiry is a session cookie and never counts as expired; one whose expiry
  // equals `now` already does.
  return cookie.expires && *cookie.expires <= now;
}

bool same_identity(const Cookie& a, const Cookie& b) {
  // host_only is not compared, so a host-only cookie and a domain cookie with equal name, domain
  // and path replace each other.
  return a.name == b.name && a.domain == b.domain && a.path == b.path;
}

// ---- the jar file ----------------------------------------------------------------------

std::string raw_cookie(const Cookie& c) {
  std::string out = c.name + "=" + c.value;
  if (c.http_only) out += "; HttpOnly";
  if (c.same_site) out += "; SameSite=" + *c.same_site;
  if (c.partitioned) out += "; Partitioned";
  if (c.secure) out += "; Secure";
  // Path and Domain are written just when they apply as attributes; the record's own members hold
  // the values read_record uses for both.
  if (c.path_from_attribute) out += "; Path=" + c.path;
  if (!c.host_only) out += "; Domain=" + c.domain;
  if (c.max_age) out += "; Max-Age=" + std::to_string(*c.max_age);
  if (c.expires_attribute) out += "; Expires=" + format_http_date(*c.expires_attribute);
  return out;
}

std::string record_line(const Cookie& c) {
  nlohmann::ordered_json record;
  record["raw_cookie"] = raw_cookie(c);
  record["path"] = nlohmann::ordered_json::array({c.path, c.path_from_attribute});
  if (c.host_only)
    record["domain"] = {{"HostOnly", c.domain}};
  else if (c.domain.empty())
    record["domain"] = "Empty";
  else
    record["domain"] = {{"Suffix", c.domain}};
  // The absolute expiry is stored beside the raw text because Max-Age is relative: counting it
  // again from each load would keep prolonging the cookie.
  if (c.expires)
    record["expires"] = {{"AtUtc", format_rfc3339(*c.expires)}};
  else
    record["expires"] = "SessionEnd";
  // dump() throws type_error for text that is not valid UTF-8; to_text relies on that to leave the
  // cookie out.
  return record.dump() + "\n";
}

// A cookie record read from one line; `cookie` is empty for a record that names no domain.
struct Record {
  std::optional<Cookie> cookie;
};

// Reads one line of the jar file. Throws a std::string describing what is wrong (never
// quoting the line, which holds cookie values).
Record read_record(std::string_view line) {
  // Parsing without exceptions yields a discarded value on bad input, so the parser's message,
  // which may quote the line, never arises.
  const auto json = nlohmann::json::parse(line, nullptr, false);
  if (json.is_discarded()) throw std::string("it is not valid JSON");
  if (!json.is_object()) throw std::string("it is not a JSON object");
  // Returns a reference into `json`, and throws the std::string type that load_text catches.
  auto member = [&](const char* name) -> const nlohmann::json& {
    auto it = json.find(name);
    if (it == json.end()) throw fmt::format("the member \"{}\" is missing", name);
    return *it;
  };

  const auto& raw = member("raw_cookie");
  if (!raw.is_string()) throw std::string("\"raw_cookie\" is not a string");
  const auto& raw_text = raw.get_ref<const std::string&>();
  if (has_forbidden_control(raw_text))
    throw std::string("\"raw_cookie\" holds a control character");
  auto parsed = parse_set_cookie(raw_text);
  if (!parsed) throw std::string("\"raw_cookie\" is not a cookie");
  Cookie cookie;
  // The raw text supplies name, value and flags; its Path, Domain and lifetime don't set the
  // cookie's effective ones, which come from the members read below.
  apply_flags(cookie, *parsed);

  const auto& path = member("path");
  if (!path.is_array() || path.size() != 2 || !path[0].is_string() || !path[1].is_boolean())
    throw std::string("\"path\" is not a [path, boolean] pair");
  cookie.path = path[0].get<std::string>();
  cookie.path_from_attribute = path[1].get<bool>();

  const auto& domain = member("domain");
  bool has_domain = true;
  if (domain.is_object() && domain.size() == 1 && domain.begin().value().is_string() &&
      (domain.begin().key() == "HostOnly" || domain.begin().key() == "Suffix")) {
    cookie.host_only = domain.begin().key() == "HostOnly";
    cookie.domain = ascii_lower(domain.begin().value().get<std::string>());
    if (cookie.domain.empty()) has_domain = false;
  } else if (domain == "NotPresent" || domain == "Empty") {
    // The record is not returned yet: its expiry is still checked, so a malformed one fails even
    // in a record that would be skipped.
    has_domain = false;
  } else {
    throw std::string("\"domain\" is not one of the domain forms");
  }

  const auto& expires = member("expires");
  if (expires.is_object() && expires.size() == 1 && expires.contains("AtUtc") &&
      expires["AtUtc"].is_string()) {
    // `json` is const, where operator[] needs an existing key; the contains() test above provides
    // for that.
    cookie.expires = parse_rfc3339(expires["AtUtc"].get<std::string>());
    if (!cookie.expires) throw std::string("\"expires\" holds no valid UTC time");
  } else if (expires != "SessionEnd") {
    throw std::string("\"expires\" is neither {\"AtUtc\": time} nor \"SessionEnd\"");
  }

  if (!has_domain) return Record{};
  return Record{std::move(cookie)};
}

}  // namespace

// ---- public functions ------------------------------------------------------------------

std::optional<clock::Instant> parse_cookie_date(std::string_view text) {
  // Each field is taken from the first token that fits it, tried in the order time, day, month,
  // year. In "06 Nov 94 08:49:37", "06" becomes the day, so "94" can no longer be one and becomes
  // the year 1994. Tokens that fit nothing, such as "Sun" or "GMT", are passed over.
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
    } else if (!found_month && token.size() >= 3 &&
               [&] {
                 // Three letters decide, so "November" reads as November too. The comma expression
                 // below sets `month` and returns true in one step.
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
  // Two-digit years: 70 to 99 become 1970 to 1999, and 0 to 69 become 2000 to 2069.
  if (found_year && year >= 70 && year <= 99) year += 1900;
  if (found_year && year >= 0 && year <= 69) year += 2000;
  if (!found_time || !found_day || !found_month || !found_year) return std::nullopt;
  if (day < 1 || day > 31 || year < 1601 || hour > 23 || minute > 59 || second > 59)
    return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year{year},
                                        std::chrono::month{static_cast<unsigned>(month)},
                                        std::chrono::day{static_cast<unsigned>(day)}};
  // Catches days the month doesn't have, such as 31 April, which the plain range test lets
  // through.
  if (!ymd.ok()) return std::nullopt;
  return from_unix_seconds(civil_seconds(year, month, day, hour, minute, second));
}

std::string format_http_date(clock::Instant at) {
  // The epoch gives "Thu, 01 Jan 1970 00:00:00 GMT", a form parse_cookie_date reads back.
  const Civil c = civil_of(at);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kWeekdayNames[c.weekday], c.day,
                     kMonthNames[c.month - 1], c.year, c.hour, c.minute, c.second);
}

// Keeps a pointer, so the clock must outlive the jar.
CookieJar::CookieJar(const clock::Clock& clock) : clock_(&clock) {}

void CookieJar::store(std::string_view request_url, std::string_view set_cookie) {
  try {
    if (has_forbidden_control(set_cookie)) return;
    auto parsed = parse_set_cookie(set_cookie);
    if (!parsed) return;
    const auto request = parse_request_url(request_url);
    if (!request) return;
    // Read once, so that creation time, expiry and the final purge agree on the same instant.
    const clock::Instant now = clock_->now();

    Cookie cookie;
    cookie.created = now;
    if (parsed->max_age) {
      const std::int64_t delta = *parsed->max_age;
      // Zero or a negative Max-Age is a deletion: the expiry is set to the earliest instant, and
      // the purge at the end removes the cookie.
      cookie.expires = delta <= 0 ? from_unix_seconds(std::numeric_limits<std::int64_t>::min())
                                  : later_by(now, delta);
    } else if (parsed->expires) {
      cookie.expires = parsed->expires;
    }

    std::string domain = parsed->domain.value_or("");
    if (!domain.empty() && is_public_suffix(domain)) {
      // A public suffix is accepted just from the host of that very name, and then as host-only.
      // Domain=co.uk from "shop.co.uk" is refused, or the cookie would reach every site under
      // co.uk.
      if (domain != request->host) return;
      domain.clear();
    }
    if (!domain.empty()) {
      // A server may set cookies for its own host or a parent domain, not for a sibling or a
      // subdomain.
      if (!domain_match(*request, domain)) return;
      // An IP address is only ever matched by itself: such a cookie is host-only.
      cookie.host_only = request->host_is_ip;
      cookie.domain = request->host_is_ip ? request->host : domain;
    } else {
      cookie.host_only = true;
      cookie.domain = request->host;
    }
    if (parsed->path && !parsed->path->empty() && parsed->path->front() == '/') {
      cookie.path = *parsed->path;
      cookie.path_from_attribute = true;
    } else {
      cookie.path = default_path(request->path);
    }
    apply_flags(cookie, *parsed);

    auto old = std::find_if(cookies_.begin(), cookies_.end(),
                            [&](const Cookie& c) { return same_identity(c, cookie); });
    if (old != cookies_.end()) {
      // A replaced cookie keeps its first creation time, and so its place among cookies with
      // equally long paths in cookie_header.
      cookie.created = old->created;
      *old = std::move(cookie);
    } else {
      cookies_.push_back(std::move(cookie));
    }
    // Runs after the replacement, since a server deletes a cookie by sending it again with a past
    // expiry: the new one overwrites the old and is dropped here.
    std::erase_if(cookies_, [&](const Cookie& c) { return expired(c, now); });
  } catch (...) {
    // Out of memory is the only way here; the cookie is dropped like an ignored one.
  }
}

std::string CookieJar::cookie_header(std::string_view request_url) const {
  const auto request = parse_request_url(request_url);
  if (!request) return "";
  const clock::Instant now = clock_->now();
  std::vector<const Cookie*> matching;
  for (const Cookie& c : cookies_) {
    if (expired(c, now)) continue;
    // A host-only cookie needs the exact host; a domain cookie also goes to subdomains.
    if (c.host_only ? request->host != c.domain : !domain_match(*request, c.domain)) continue;
    if (!path_match(request->path, c.path)) continue;
    if (c.secure && request->scheme != "https") continue;
    matching.push_back(&c);
  }
  std::stable_sort(matching.begin(), matching.end(), [](const Cookie* a, const Cookie* b) {
    // Longer paths go first, then older cookies. Cookies loaded together share one creation time,
    // and the stable sort leaves those in jar order.
    if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
    return a->created < b->created;
  });
  std::string header;
  for (const Cookie* c : matching) {
    if (!header.empty()) header += "; ";
    header += c->name + "=" + c->value;
  }
  return header;
}

// Empties memory only; a saved file keeps its lines until the next save.
void CookieJar::clear() { cookies_.clear(); }

std::string CookieJar::to_text() const {
  std::string content;
  for (const Cookie& c : cookies_) {
    try {
      // record_line throws before anything is appended, so `content` holds whole lines only.
      // Session cookies are written too.
      content += record_line(c);
    } catch (const nlohmann::json::type_error&) {
      // Not valid UTF-8: the file is UTF-8 text, so this cookie stays in memory only.
    }
  }
  return content;
}

void CookieJar::save(const std::filesystem::path& file) const {
  files::replace_whole(file, to_text(), files::Access::OwnerOnly);
}

void CookieJar::load(const std::filesystem::path& file) {
  load_text(files::read_whole(file), file.string());
}

void CookieJar::load_text(std::string_view content, std::string_view shown) {
  // Cookies are gathered in `loaded` and swapped in at the end, so a bad line throws with the jar
  // still as it was. On success the former cookies are replaced, not merged.
  const clock::Instant now = clock_->now();
  std::vector<Cookie> loaded;
  size_t line_number = 0;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    const std::string_view line(content.data() + start, end - start);
    start = end + 1;
    // Counted before the blank-line test, so the number in an error matches the line in the file.
    ++line_number;
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    Record record;
    try {
      record = read_record(line);
    } catch (const std::string& reason) {
      throw Error(fmt::format("Line {} of the cookie file {} is not a cookie record", line_number, shown),
                  {reason});
    }
    if (!record.cookie) continue;
    record.cookie->created = now;
    // When two records share an identity, the later one wins but takes the earlier one's position.
    auto old = std::find_if(loaded.begin(), loaded.end(),
                            [&](const Cookie& c) { return same_identity(c, *record.cookie); });
    if (old != loaded.end())
      *old = std::move(*record.cookie);
    else
      loaded.push_back(std::move(*record.cookie));
  }
  std::erase_if(loaded, [&](const Cookie& c) { return expired(c, now); });
  cookies_ = std::move(loaded);
}

}  // namespace tidewell::cookie_jar
