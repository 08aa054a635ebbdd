#pragma once
// The Set-Cookie header: its parsing into a name, a value and the attributes the cookie jar
// understands (RFC 6265 section 5.2, with the size limits of RFC 6265bis).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sys/clock.hpp"

namespace tidewell::set_cookie {

// A cookie whose name and value together are longer is ignored.
inline constexpr std::size_t kMaxNameValueBytes = 4096;
// An attribute whose value is longer is ignored (the cookie itself is kept).
inline constexpr std::size_t kMaxAttributeValueBytes = 1024;

struct SetCookie {
  std::string name;
  std::string value;
  std::optional<clock::Instant> expires;  // the last Expires attribute that parses
  std::optional<std::int64_t> max_age;    // the last Max-Age attribute that parses, seconds
  std::optional<std::string> domain;      // leading dot removed, lower case
  std::optional<std::string> path;        // value of the last Path attribute, as given
  bool secure = false;
  bool http_only = false;
  std::optional<std::string> same_site;  // attribute value as given
  bool partitioned = false;
};

// Parses one Set-Cookie header value. Returns nothing when the storage model ignores it: no
// "=" in the name-value pair, an empty name, or a name and value over kMaxNameValueBytes.
// Never throws (short of memory).
std::optional<SetCookie> parse(std::string_view text);

// Whether `text` holds a control character other than a tab; a header value holding one
// cannot be sent back safely and is refused.
bool has_forbidden_control(std::string_view text);

}  // namespace tidewell::set_cookie
