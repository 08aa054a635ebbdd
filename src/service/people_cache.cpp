#include "service/people_cache.hpp"

#include <nlohmann/json.hpp>

#include "app/log_targets.hpp"
#include "lib/error.hpp"
#include "lib/text.hpp"

namespace tidewell::service {
namespace {

// The number before the first '.', or nothing. A leading '+' is accepted, as an unsigned
// decimal reader does.
std::optional<std::uint64_t> name_seconds(std::string_view name) {
  size_t dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return text::parse_decimal(name.substr(0, dot), text::PlusSign::Accepted);
}

}  // namespace

std::optional<std::string> find_fresh_cache_file(const files::Folder& dir, std::uint64_t now) {
  for (files::Folder::Entry& entry : dir.entries("the people-list cache " + files::quoted(dir.path()))) {
    const std::string_view name = entry.name;
    // Hidden names hold no cache: among them are the writer's temporary files, which may be
    // half written or left by a killed run.
    if (name.empty() || name.front() == '.') continue;
    if (entry.type != files::Folder::EntryType::Regular || !text::is_valid_utf8(name)) continue;
    auto seconds = name_seconds(name);
    if (!seconds || *seconds > now) continue;
    if (now - *seconds < kCacheWindowSeconds) return std::move(entry.name);
  }
  return std::nullopt;
}

void write_cache_file(const files::Folder& dir, const std::filesystem::path& name,
                      const std::vector<persons::Person>& people) {
  // The compact text of {"persons":[...]}, one record at a time rather than as one tree,
  // handed to the writer in chunks; no reader sees the file before it is complete.
  files::AtomicWriter writer(dir, name, files::Access::OwnerOnly);
  std::string chunk = "{\"persons\":[";
  for (std::size_t i = 0; i < people.size(); ++i) {
    if (i > 0) chunk += ',';
    chunk += people[i].to_json().dump();
    if (chunk.size() >= 64 * 1024) {
      writer.write(chunk);
      chunk.clear();
    }
  }
  chunk += "]}";
  writer.write(chunk);
  writer.commit();
}

std::optional<CachedList> PeopleCache::read_fresh(std::uint64_t now) const {
  std::optional<std::string> hit = find_fresh_cache_file(work_->people_lists(), now);
  if (!hit) return std::nullopt;
  const std::filesystem::path name = workspace::Workspace::people_list_file(*hit);
  const std::string broken = "The people-list cache file " + files::quoted(name) +
                             " is broken; removing it makes the next run download the list again";
  // Read as a stream: a list of tens of megabytes is never held whole, as text or as a tree.
  std::unique_ptr<files::InputFile> in = files::InputFile::open_if_exists(work_->root(), name);
  if (!in) return std::nullopt;  // removed since the scan
  log::church().info("Cache hit");
  std::optional<std::vector<persons::Person>> people;
  try {
    people = persons::Person::parse_list_stream(in->stream());
  } catch (const Error& e) {
    in->check();
    throw Error(broken, e.causes());  // the reader's fault and its byte offset
  }
  in->check();
  // A cache file holds what a download returned, which always has the list; without it the
  // file is damaged, and taken as an empty list it would report an empty mission.
  if (!people) throw Error(broken, {"it holds no \"persons\" array"});
  return CachedList{std::move(*hit), std::move(*people)};
}

std::string PeopleCache::write(std::uint64_t now, const std::vector<persons::Person>& people) const {
  std::string name = std::to_string(now) + ".json";
  write_cache_file(work_->root(), workspace::Workspace::people_list_file(name), people);
  return name;
}

}  // namespace tidewell::service
