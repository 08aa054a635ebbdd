#pragma once
// The .env loader and writer: settings kept in a file of NAME=VALUE lines, in the syntax the
// common dotenv loaders share, loaded into the process environment at start-up without
// overriding variables that are already set.

#include <cstddef>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/environment.hpp"

namespace tidewell::dotenv {

struct Entry {
  std::string name;
  std::string value;
};

struct Parsed {
  std::vector<Entry> entries;  // the entries before the first line that does not read
  // The 1-based number of the first line that does not read and why; nothing when all read.
  std::optional<std::size_t> bad_line;
  std::string reason;
};

// Reads the entries of a .env file's content. A leading UTF-8 byte-order mark is skipped;
// lines end at "\n" (a "\r" before it is dropped); blank lines and lines whose first non-blank
// character is '#' are skipped. An entry is an optional "export " prefix, a name (letters,
// digits, '_', not starting with a digit, blanks around it allowed), "=" and a value, blanks
// before it skipped:
//   - 'single quoted': taken literally up to the next single quote;
//   - "double quoted": up to the next unescaped double quote, with the escapes \n, \r, \t,
//     \", \\ and \$ (a backslash before any other character stays as written);
//   - unquoted: up to a '#' that follows a blank (a comment), trailing blanks dropped.
// After a closing quote only blanks and a comment may follow. No variable substitution: '$'
// is an ordinary character. Reading stops at the first other line. Never throws.
Parsed parse(std::string_view content);

// `value` written so that parse() reads it back exactly: as it is when it is made only of
// characters that need no quoting, otherwise in single quotes, or in double quotes with
// escapes when it holds a single quote. `value` must not hold "\n", "\r" or NUL.
std::string format_value(std::string_view value);

// The largest .env that is read: no settings file written by hand comes near it.
inline constexpr std::size_t kMaxSize = 1024 * 1024;

// Whether the search for a .env stops at the folder `dir`: a root (of the file system, or of
// a drive on Windows) or a network share's root folder ("//server/share", "\\server\share").
// Never throws but std::bad_alloc.
bool search_top(const std::filesystem::path& dir);

// Returns the first ".env" found in `start`, then its parent, and so on up to the root (or a
// share's root: search_top()):
// anything by that name but a folder (a file, a symbolic link, a FIFO...), so that a .env
// that cannot be used stops the search; nothing when there is none. Never throws.
std::optional<std::filesystem::path> find(const std::filesystem::path& start);

// Appends the line `name`=format_value(`value`) and a line feed to `file`, creating it (mode
// 0600) when missing; a symbolic link at `file` is not written through. When the file's last line has no line feed, one
// is written first so that line stays intact. Throws Error when `value` holds a line feed, carriage return or NUL (it
// could not be read back) or the file cannot be opened or written.
void append(const std::filesystem::path& file, const std::string& name, const std::string& value);

// What load() found: the .env file it looked at, if any, and whether its entries were taken.
struct Loaded {
  std::filesystem::path start;                // the folder the search began in
  std::optional<std::filesystem::path> file;  // the first .env found from `start` upward
  bool used = false;                          // false when the file was not trusted or could not be read
};

// Loads the first .env found (find()) from `start` upward into `into` (the process
// environment unless another is given); variables already set keep their values. A missing file loads nothing,
// silently. The file is loaded only when it is the user's own (files::read_private: a regular file, not a link, owned
// by the user or root, that no one else may write to by its mode or its ACL, of at most kMaxSize bytes), since settings
// there could send the sign-in elsewhere; otherwise nothing is loaded, no parent's .env either, and one line on
// `warnings` names the file, the reason and the fix: "Could not use <file>: <reason>; its settings are ignored (fix:
// <remedy>)". A line that does not read is named by its number on one line too (the entries before it stay set). The
// entries go in at once (Environment::set_all), in time that grows with the file's size. Returns which file it looked
// at. Never throws.
Loaded load(const std::filesystem::path& start, std::ostream& warnings,
            environment::Environment& into = environment::process());

// load() from the current directory, warnings on standard error; nothing found when the
// current directory cannot be determined.
Loaded load(environment::Environment& into = environment::process());

}  // namespace tidewell::dotenv
