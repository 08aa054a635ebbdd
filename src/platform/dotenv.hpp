#pragma once
// The .env loader: settings kept in a file of NAME=VALUE lines, loaded into the process
// environment at start-up without overriding variables that are already set.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell::dotenv {

struct Entry {
  std::string name;
  std::string value;
};

// Reads the entries of a .env file's content. A leading UTF-8 byte-order mark is skipped;
// blank lines and lines whose first non-blank character is '#' are skipped; an entry is an
// optional "export " prefix, a name (letters, digits, '_', not starting with a digit,
// blanks around it allowed), "=" and the value: everything after the first "=" to the end of
// the line, taken literally, with one final carriage return dropped. Reading stops at the
// first other line; the entries before it are returned. Never throws.
std::vector<Entry> parse(std::string_view content);

// Returns the first ".env" file found in `start`, then its parent, and so on up to the root;
// nothing when there is none. Never throws.
std::optional<std::filesystem::path> find(const std::filesystem::path& start);

// Appends the line `name`=`value` and a line feed to `file`, creating it when missing. When
// the file's last line has no line feed, one is written first so that line stays intact.
// `value` must not contain a line feed, carriage return or NUL (it would not read back).
// Throws Error when the file cannot be opened or written, or `value` is refused.
void append(const std::filesystem::path& file, const std::string& name, const std::string& value);

// Loads the first .env found from the current directory upward into the process
// environment; variables already set keep their values. A missing or unreadable file and a
// line that does not read are ignored silently. Never throws.
void load();

}  // namespace tidewell::dotenv
