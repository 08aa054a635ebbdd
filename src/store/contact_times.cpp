#include "store/contact_times.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "lib/error.hpp"
#include "sys/files.hpp"
#include "lib/text.hpp"

namespace tidewell::contact_times {
namespace {

// Reads "id,minutes[,ignored]" into `contacts`; a line that does not read changes nothing.
void read_line(std::string_view line, ContactTimes& contacts) {
  auto comma = line.find(',');
  if (comma == std::string_view::npos) return;
  std::string_view id = line.substr(0, comma);
  std::string_view number = line.substr(comma + 1);
  number = number.substr(0, number.find(','));
  std::optional<std::uint64_t> minutes = text::parse_decimal(number, text::PlusSign::Accepted);
  if (!minutes) return;
  contacts[std::string(id)] = *minutes;
}

}  // namespace

ContactTimes load(const workspace::Workspace& work) {
  const std::string name(workspace::kContactTimes);
  std::optional<std::string> content = files::read_if_exists(work.root(), name);
  if (!content) return {};
  if (!text::is_valid_utf8(*content)) {
    throw Error("Could not read " + work.root().shown(name) +
                    "; removing it makes the next average download the timelines again",
                {"the file is not UTF-8 text"});
  }

  ContactTimes contacts;
  std::string_view rest = *content;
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

void save(const workspace::Workspace& work, const ContactTimes& contacts) {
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
  files::replace_whole(work.root(), std::string(workspace::kContactTimes), content, files::Access::OwnerOnly);
}

}  // namespace tidewell::contact_times
