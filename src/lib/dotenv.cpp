#include "lib/dotenv.hpp"

#include <sstream>
#include <system_error>

#include "lib/error.hpp"
#include "sys/files.hpp"
#include "lib/text.hpp"
#include "sys/console.hpp"

namespace tidewell::dotenv {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool valid_name(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Characters that an unquoted value may hold and still read back exactly.
bool needs_no_quoting(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("_-./:@%+,=~").find(c) != std::string_view::npos;
}

// What may follow a closing quote: blanks, then nothing or a comment.
bool only_comment_after(std::string_view rest) {
  rest = text::trim_blanks(rest);
  return rest.empty() || rest.front() == '#';
}

// Reads the value part of an entry (after "=" and the blanks that follow it) into `value`.
// Returns the reason when it does not read, or nothing.
std::optional<std::string> read_value(std::string_view raw, std::string& value) {
  if (!raw.empty() && raw.front() == '\'') {
    size_t close = raw.find('\'', 1);
    if (close == std::string_view::npos) return "a single-quoted value has no closing quote";
    value = std::string(raw.substr(1, close - 1));
    if (!only_comment_after(raw.substr(close + 1))) return "text follows the closing quote";
    return std::nullopt;
  }
  if (!raw.empty() && raw.front() == '"') {
    value.clear();
    for (size_t i = 1; i < raw.size(); ++i) {
      char c = raw[i];
      if (c == '"') {
        if (!only_comment_after(raw.substr(i + 1))) return "text follows the closing quote";
        return std::nullopt;
      }
      if (c == '\\' && i + 1 < raw.size()) {
        char next = raw[++i];
        switch (next) {
          case 'n':
            value += '\n';
            break;
          case 'r':
            value += '\r';
            break;
          case 't':
            value += '\t';
            break;
          case '"':
          case '\\':
          case '$':
            value += next;
            break;
          default:
            value += '\\';
            value += next;
        }
        continue;
      }
      value += c;
    }
    return "a double-quoted value has no closing quote";
  }
  size_t end = raw.size();
  for (size_t i = 1; i < raw.size(); ++i) {
    if (raw[i] == '#' && is_blank(raw[i - 1])) {
      end = i;
      break;
    }
  }
  if (!raw.empty() && raw.front() == '#') end = 0;
  value = std::string(text::trim_blanks(raw.substr(0, end)));
  return std::nullopt;
}

}  // namespace

Parsed parse(std::string_view content) {
  Parsed parsed;
  if (content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
  std::size_t number = 0;
  auto fail = [&](std::string reason) {
    parsed.bad_line = number;
    parsed.reason = std::move(reason);
    return parsed;
  };
  while (!content.empty()) {
    ++number;
    size_t nl = content.find('\n');
    std::string_view line = content.substr(0, nl);
    content.remove_prefix(nl == std::string_view::npos ? content.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find('\0') != std::string_view::npos) return fail("it holds a NUL byte");

    std::string_view head = text::trim_blanks(line);
    if (head.empty() || head.front() == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return fail("it has no \"=\"");
    std::string_view name = text::trim_blanks(line.substr(0, eq));
    if (name.substr(0, 7) == "export " || name.substr(0, 7) == "export\t") name = text::trim_blanks(name.substr(7));
    if (!valid_name(name)) return fail("it does not start with a variable name");
    std::string_view raw = line.substr(eq + 1);
    while (!raw.empty() && is_blank(raw.front())) raw.remove_prefix(1);
    Entry entry{std::string(name), {}};
    if (auto reason = read_value(raw, entry.value)) return fail(*reason);
    parsed.entries.push_back(std::move(entry));
  }
  return parsed;
}

std::string format_value(std::string_view value) {
  bool plain = true;
  for (char c : value) plain = plain && needs_no_quoting(c);
  if (plain) return std::string(value);
  if (value.find('\'') == std::string_view::npos) return "'" + std::string(value) + "'";
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\' || c == '$') out += '\\';
    out += c;
  }
  return out + "\"";
}

bool search_top(const std::filesystem::path& dir) {
  if (!dir.has_parent_path() || dir.parent_path() == dir) return true;
  // "//server/share" (on Windows "\\server\share"): the standard library may see the server's
  // name as an ordinary folder, above which lies the root of the current drive.
  const std::string text = files::utf8_of(dir);
  const auto separator = [](char c) {
    return c == '/' || c == static_cast<char>(std::filesystem::path::preferred_separator);
  };
  // The names after the two leading separators: a share's root holds two (server and share).
  if (text.size() < 3 || !separator(text[0]) || !separator(text[1]) || separator(text[2])) return false;
  int names = 0;
  for (std::size_t i = 2; i < text.size();) {
    while (i < text.size() && separator(text[i])) ++i;
    if (i == text.size()) break;
    ++names;
    while (i < text.size() && !separator(text[i])) ++i;
  }
  return names <= 2;
}

std::optional<std::filesystem::path> find(const std::filesystem::path& start) {
  std::error_code ec;
  std::filesystem::path dir = start;
  for (;;) {
    std::filesystem::path candidate = dir / ".env";
    // Whatever the name holds stops the search, but a folder (a virtual environment is often
    // called ".env"): a link, a FIFO or another user's file is reported, not passed over.
    auto status = std::filesystem::symlink_status(candidate, ec);
    if (std::filesystem::exists(status) && !std::filesystem::is_directory(status)) return candidate;
    if (search_top(dir)) return std::nullopt;
    dir = dir.parent_path();
  }
}

void append(const std::filesystem::path& file, const std::string& name, const std::string& value) {
  if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
    throw Error("Could not save a value with a line break in " + files::quoted(file));
  std::optional<std::string> before = files::read_if_exists(file);
  // A last line without its line break would otherwise run into the new one.
  const bool needs_newline = before && !before->empty() && before->back() != '\n';
  files::append(file, (needs_newline ? "\n" : "") + name + '=' + format_value(value) + '\n', files::Access::OwnerOnly);
}

Loaded load(const std::filesystem::path& start, std::ostream& warnings, environment::Environment& into) {
  Loaded loaded{start, std::nullopt, false};
  try {
    auto file = find(start);
    if (!file) return loaded;
    loaded.file = *file;
    const std::string name = files::quoted(*file);
    // As with configuration in a folder that someone else owns, settings that could send the
    // sign-in elsewhere are taken only from a file that no one else controls; root's own is
    // trusted, as root may change anything anyway.
    files::PrivateFile read = files::read_private(*file, kMaxSize, files::Owners::UserOrRoot);
    if (read.status == files::PrivateFile::Status::Missing) return loaded;  // gone since it was found
    if (read.status == files::PrivateFile::Status::Refused) {
      warnings << "Could not use " << name << ": " << read.reason << "; its settings are ignored";
      if (!read.remedy.empty()) warnings << " (fix: " << read.remedy << ")";
      warnings << "\n" << std::flush;
      return loaded;
    }
    Parsed parsed = parse(read.content);
    loaded.used = true;
    std::vector<environment::Variable> variables;
    variables.reserve(parsed.entries.size());
    for (Entry& e : parsed.entries) variables.push_back({std::move(e.name), std::move(e.value)});
    into.set_all(variables, environment::Existing::Keep);
    if (parsed.bad_line) {
      warnings << "Could not read line " << *parsed.bad_line << " of " << name << ": " << parsed.reason
               << "; it and the lines after it are ignored\n";
    }
    warnings << std::flush;
  } catch (...) {
    // Loading never stops the start-up.
  }
  return loaded;
}

Loaded load(environment::Environment& into) {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return {};
  std::ostringstream warnings;
  Loaded loaded = load(cwd, warnings, into);
  console::standard().write(console::Stream::Error, warnings.str());
  return loaded;
}

}  // namespace tidewell::dotenv
