#pragma once
// The cookie jar: the storage model and matching rules of RFC 6265 (domain and path matching,
// Secure, HttpOnly, Max-Age over Expires, expiry, the limits of section 6.1 with the oldest
// cookies evicted first) and the Secure rules of RFC 6265bis for plain-http responses, with
// the public suffix list (lib/public_suffix) refusing a Domain attribute that is a public
// suffix. The Set-Cookie syntax is in set_cookie, dates in cookie_date, the jar file
// "cookies.json" in cookie_file.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/clock.hpp"
#include "lib/set_cookie.hpp"

namespace tidewell::cookie_jar {

// The limits of RFC 6265 section 6.1: beyond them the oldest cookies are evicted first.
inline constexpr std::size_t kMaxCookiesPerDomain = 50;
inline constexpr std::size_t kMaxCookies = 3000;

struct Cookie {
  std::string name;
  std::string value;
  std::string domain;     // canonical host or domain, lower case
  bool host_only = true;  // no Domain attribute: sent back to `domain` only
  std::string path;
  bool path_from_attribute = false;
  bool secure = false;
  bool http_only = false;
  std::optional<std::string> same_site;  // attribute value as given
  bool partitioned = false;
  std::optional<std::int64_t> max_age;              // seconds, as given
  std::optional<clock::Instant> expires_attribute;  // the Expires attribute's date, as given
  std::optional<clock::Instant> expires;            // expiry instant; persistent cookies only
  clock::Instant created{};
};

// Copies onto `cookie` the name, value and attributes of `parsed` that the jar file keeps in
// its Set-Cookie text (all but Domain and Path, which the storage model settles).
void apply_attributes(Cookie& cookie, set_cookie::SetCookie parsed);

class CookieJar {
 public:
  // `clock` is kept, not copied: it must outlive the jar.
  explicit CookieJar(const clock::Clock& clock = clock::system());

  // Stores the cookie set by one Set-Cookie header value of a response to `request_url`
  // (an absolute http or https URL), by RFC 6265's storage model. A cookie that the model
  // ignores is dropped silently, and so are: a header value holding a control character
  // other than a tab (it could not be sent back safely); a cookie whose name, value, path,
  // domain or SameSite value is not valid UTF-8 (the jar file could not hold it, so it is
  // never held at all); a Secure cookie from a plain-http response; and a plain-http cookie
  // that would replace or shadow a Secure one (same name, overlapping domain, path within
  // the Secure cookie's). Afterwards expired cookies are dropped and the limits enforced.
  // Never throws.
  void store(std::string_view request_url, std::string_view set_cookie);

  // The Cookie header value for a request to `request_url`: the matching, unexpired cookies
  // as "name=value" joined by "; ", longer paths first, then older first. Empty when none.
  std::string cookie_header(std::string_view request_url) const;

  // Removes every cookie.
  void clear();
  const std::vector<Cookie>& cookies() const { return cookies_; }

  // The jar file's text (cookie_file): every cookie (expired and session cookies included),
  // one line each. A cookie whose text is not valid UTF-8 cannot be written and is left out.
  std::string to_text() const;

  // Replaces the jar's content with the cookies of the jar file text `content`: expired
  // cookies are dropped; a later line for the same domain, path and name wins; over the
  // limits, earlier lines are evicted first. Takes time linear in the text's length. Throws
  // Error "Line <n> of the cookie file <shown> is not a cookie record" (never echoing the
  // line) and leaves the jar as it was when a line is not a cookie record.
  void load_text(std::string_view content, std::string_view shown);

 private:
  const clock::Clock* clock_;
  std::vector<Cookie> cookies_;  // in order of creation, oldest first
};

}  // namespace tidewell::cookie_jar
