#pragma once
// The cookie jar's file "cookies.json": one compact JSON object per line, holding the cookie
// as a Set-Cookie text ("raw_cookie"), its path, its domain form and its expiry.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.hpp"
#include "platform/cookie_jar.hpp"

namespace tidewell::cookie_file {

// The line of `cookie`, with its final "\n". Throws Error when a text of the cookie is not
// valid UTF-8 (the jar never holds such a cookie).
std::string record_line(const cookie_jar::Cookie& cookie);

// Reads one line (without its "\n"). Returns nothing for a record that names no domain,
// which is skipped. `created` of the result is left at its default. Throws Error saying
// what is wrong, never quoting the line (it holds cookie values).
std::optional<cookie_jar::Cookie> read_record(std::string_view line);

// Reads every record of `file` in line order, skipping blank lines. Throws Error naming the
// file and the line when the file cannot be read or a line is not a cookie record.
std::vector<cookie_jar::Cookie> read_file(const std::filesystem::path& file);

// Replaces `file` with the lines of `cookies`, mode 0600, through a new file in the same
// directory (a failed write leaves the old file as it was). Throws Error when it cannot.
void write_file(const std::filesystem::path& file, const std::vector<cookie_jar::Cookie>& cookies);

}  // namespace tidewell::cookie_file
