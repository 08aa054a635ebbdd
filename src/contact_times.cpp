// Env::load_contacts and Env::save_contacts: the contact-time file "contact_times.csv" in the
// working directory, one "id,minutes" line per person.

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "env.hpp"
#include "platform/error.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"

namespace tidewell::env {
namespace fs = std::filesystem;
namespace {

constexpr const char* kFileName = "contact_times.csv";

fs::path contacts_path(const Env& env) { return fs::path(env.working_path) / kFileName; }


// Reads "id,minutes[,ignored]" into `contacts`; a line that does not read changes nothing.
void read_line(std::string_view line, ContactTimes& contacts) {
  auto comma = line.find(',');
  if (comma == std::string_view::npos) return;
  std::string_view id = line.substr(0, comma);
  std::string_view number = line.substr(comma + 1);
  number = number.substr(0, number.find(','));
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  std::uint64_t minutes = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), minutes);
  if (number.empty() || ec != std::errc() || end != number.data() + number.size()) return;
  contacts[std::string(id)] = minutes;
}

}  // namespace

ContactTimes Env::load_contacts() const {
  fs::path path = contacts_path(*this);
  std::error_code ec;
  bool exists = fs::exists(path, ec);
  if (ec) throw Error("Failed to look for " + files::quoted(path), {ec.message()});
  if (!exists) return {};

  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("Failed to open " + files::quoted(path), {std::strerror(errno)});
  std::string content;
  char buffer[8192];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) content.append(buffer, in.gcount());
  if (in.bad()) throw Error("Failed to read " + files::quoted(path), {std::strerror(errno)});
  if (!text::is_valid_utf8(content)) {
    throw Error("Failed to read " + files::quoted(path), {"stream did not contain valid UTF-8"});
  }

  ContactTimes contacts;
  std::string_view rest = content;
  while (!rest.empty()) {
    auto newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    if (newline == std::string_view::npos) {
      rest = {};
    } else {
      rest.remove_prefix(newline + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    read_line(line, contacts);
  }
  return contacts;
}

void Env::save_contacts(const ContactTimes& contacts) const {
  // Sorted by id so that the file does not churn between runs.
  std::vector<std::pair<std::string_view, std::uint64_t>> entries;
  for (const auto& [id, minutes] : contacts) {
    // An id holding a comma or a line break could not be read back as written (and could
    // pose as other lines), so it is left out.
    if (id.find_first_of(",\r\n") != std::string::npos) continue;
    entries.emplace_back(id, minutes);
  }
  std::sort(entries.begin(), entries.end());
  std::string content;
  for (const auto& [id, minutes] : entries) content += fmt::format("{},{}\n", id, minutes);

  // Written beside the file and renamed over it, so a failed save keeps the previous file.
  files::replace_whole(contacts_path(*this), content);
}

}  // namespace tidewell::env
