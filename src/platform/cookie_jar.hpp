#pragma once
// The cookie jar: the storage model and matching rules of RFC 6265 (Set-Cookie parsing,
// cookie dates, domain and path matching, Secure, HttpOnly, Max-Age over Expires, expiry),
// with libpsl refusing a Domain attribute that is a public suffix; and the jar file
// "cookies.json" (one compact JSON object per line).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.hpp"

namespace tidewell::cookie_jar {

struct Cookie {
  std::string name;
  std::string value;
  std::string domain;            // canonical host or domain, lower case
  bool host_only = true;         // no Domain attribute: sent back to `domain` only
  std::string path;
  bool path_from_attribute = false;
  bool secure = false;
  bool http_only = false;
  std::optional<std::string> same_site;     // attribute value as given
  bool partitioned = false;
  std::optional<std::int64_t> max_age;      // seconds, as given
  std::optional<clock::Instant> expires_attribute;  // the Expires attribute's date, as given
  std::optional<clock::Instant> expires;    // expiry instant; persistent cookies only
  clock::Instant created{};
};

class CookieJar {
 public:
  explicit CookieJar(const clock::Clock& clock = clock::system());

  // Stores the cookie set by one Set-Cookie header value of a response to `request_url`
  // (an absolute http or https URL), by RFC 6265's storage model. A cookie that the model
  // ignores is dropped silently, and so is a header value holding a control character other
  // than a tab (it could not be sent back safely). Never throws.
  void store(std::string_view request_url, std::string_view set_cookie);

  // The Cookie header value for a request to `request_url`: the matching, unexpired cookies
  // as "name=value" joined by "; ", longer paths first, then older first. Empty when none.
  std::string cookie_header(std::string_view request_url) const;

  // Removes every cookie.
  void clear();
  const std::vector<Cookie>& cookies() const { return cookies_; }

  // The jar file's text: every cookie (expired and session cookies included), one line
  // each. A cookie whose text is not valid UTF-8 cannot be written and is left out.
  std::string to_text() const;

  // Writes to_text() to `file` through the atomic writer, mode 0600 (also when it existed
  // with wider modes); a failed save leaves the old file untouched. Throws Error when the
  // file cannot be written.
  void save(const std::filesystem::path& file) const;

  // Replaces the jar's content with the cookies of the jar file text `content`: expired
  // cookies are dropped; a later line for the same domain, path and name wins. Throws Error
  // "Line <n> of the cookie file <shown> is not a cookie record" (never echoing the line)
  // and leaves the jar as it was when a line is not a cookie record.
  void load_text(std::string_view content, std::string_view shown);

  // load_text() of the whole content of `file`. Throws Error when the file cannot be read.
  void load(const std::filesystem::path& file);

 private:
  const clock::Clock* clock_;
  std::vector<Cookie> cookies_;
};

// Parses a cookie date by RFC 6265 section 5.1.1. Returns nothing when it does not parse.
// Dates beyond the range of clock::Instant are clamped to its ends.
std::optional<clock::Instant> parse_cookie_date(std::string_view text);

// Formats `at` as an HTTP date in IMF-fixdate form ("Wed, 21 Oct 2015 07:28:00 GMT"),
// fractions of a second dropped.
std::string format_http_date(clock::Instant at);

}  // namespace tidewell::cookie_jar
