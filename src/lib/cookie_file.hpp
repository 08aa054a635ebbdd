#pragma once
// The cookie jar's file "cookies.json": one compact JSON object per line, holding the cookie
// as a Set-Cookie text ("raw_cookie"), its path, its domain form and its expiry.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/clock.hpp"
#include "lib/cookie_jar.hpp"

namespace tidewell::cookie_file {

// The line of `cookie`, with its final "\n". Throws Error when a text of the cookie is not
// valid UTF-8 (the jar never holds such a cookie).
std::string record_line(const cookie_jar::Cookie& cookie);

// Reads one line (without its "\n"). Returns nothing for a record that names no domain,
// which is skipped. `created` of the result is left at its default. Throws Error saying
// what is wrong, never quoting the line (it holds cookie values).
std::optional<cookie_jar::Cookie> read_record(std::string_view line);

// Reads every record of the file text `content` in line order, skipping blank lines. Throws
// Error "Line <n> of the cookie file <shown> is not a cookie record", with what is wrong as
// its cause (never the line), when a line is not a cookie record.
std::vector<cookie_jar::Cookie> read_text(std::string_view content, std::string_view shown);

// The file text of `cookies`: their lines in order. A cookie that cannot be written (a text
// that is not valid UTF-8) is left out. Never throws for such a cookie.
std::string text(const std::vector<cookie_jar::Cookie>& cookies);

}  // namespace tidewell::cookie_file
