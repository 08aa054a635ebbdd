#include "platform/dotenv.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/error.hpp"

namespace tidewell::dotenv {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

bool valid_name(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::vector<Entry> parse(std::string_view content) {
  std::vector<Entry> entries;
  if (content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
  while (!content.empty()) {
    size_t nl = content.find('\n');
    std::string_view line = content.substr(0, nl);
    content.remove_prefix(nl == std::string_view::npos ? content.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find('\0') != std::string_view::npos) break;  // cannot be an environment value

    std::string_view head = trim(line);
    if (head.empty() || head.front() == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) break;
    std::string_view name = trim(line.substr(0, eq));
    if (name.substr(0, 7) == "export " || name.substr(0, 7) == "export\t") name = trim(name.substr(7));
    if (!valid_name(name)) break;
    entries.push_back({std::string(name), std::string(line.substr(eq + 1))});
  }
  return entries;
}

std::optional<std::filesystem::path> find(const std::filesystem::path& start) {
  std::error_code ec;
  std::filesystem::path dir = start;
  for (;;) {
    std::filesystem::path candidate = dir / ".env";
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
    dir = dir.parent_path();
  }
}

void append(const std::filesystem::path& file, const std::string& name, const std::string& value) {
  if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
    throw Error("A value with a line break cannot be saved in " + file.string());
  bool needs_newline = false;
  {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (in && in.tellg() > 0) {
      in.seekg(-1, std::ios::end);
      needs_newline = in.get() != '\n';
    }
  }
  std::ofstream out(file, std::ios::binary | std::ios::app);
  if (!out) throw Error("Could not open " + file.string() + " for appending", {std::strerror(errno)});
  if (needs_newline) out << '\n';
  out << name << '=' << value << '\n';
  out.flush();
  if (!out) throw Error("Could not write to " + file.string(), {std::strerror(errno)});
}

void load() {
  try {
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) return;
    auto file = find(cwd);
    if (!file) return;
    std::ifstream in(*file, std::ios::binary);
    if (!in) return;
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return;
    for (const Entry& e : parse(content)) setenv(e.name.c_str(), e.value.c_str(), 0);
  } catch (...) {
    // A .env that cannot be read is the same as none.
  }
}

}  // namespace tidewell::dotenv
