#pragma once
// Cookie dates: the date form of RFC 6265 section 5.1.1 that Expires attributes use, the
// IMF-fixdate that writes them back, the RFC 3339 instants of the jar file, and the clamped
// arithmetic that keeps every cookie expiry inside the range of clock::Instant.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sys/clock.hpp"

namespace tidewell::cookie_date {

// Parses a cookie date by RFC 6265 section 5.1.1. Returns nothing when it does not parse.
// Dates beyond the range of clock::Instant are clamped to its ends. Never throws.
std::optional<clock::Instant> parse_cookie_date(std::string_view text);

// Formats `at` as an HTTP date in IMF-fixdate form ("Wed, 21 Oct 2015 07:28:00 GMT"),
// fractions of a second dropped.
std::string format_http_date(clock::Instant at);

// Formats `at` as "YYYY-MM-DDTHH:MM:SSZ" (whole seconds).
std::string format_rfc3339(clock::Instant at);

// Reads "YYYY-MM-DDTHH:MM:SSZ" (a fraction of a second is accepted and dropped); nothing when
// `text` is not of that form or names no valid date and time.
std::optional<clock::Instant> parse_rfc3339(std::string_view text);

// The instant `seconds` after the epoch, clamped to the range of clock::Instant.
clock::Instant from_unix_seconds(std::int64_t seconds);

// `now` plus `delta` seconds (delta > 0), clamped to the range of clock::Instant.
clock::Instant later_by(clock::Instant now, std::int64_t delta);

}  // namespace tidewell::cookie_date
