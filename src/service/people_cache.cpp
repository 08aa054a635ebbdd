#include "service/people_cache.hpp"

#include <istream>
#include <memory>
#include <nlohmann/json.hpp>
#include <streambuf>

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

// The cache file as a stream that can be sought back to its start, which opens the file again:
// the JSON reader reads a file the fast way first and, when that gives up (a damaged file), a
// second time to put the fault into words. Only a seek to the start, or a query of the
// position, is served.
class CacheFileBuffer : public std::streambuf {
 public:
  CacheFileBuffer(const files::Folder& root, std::filesystem::path name)
      : root_(&root), name_(std::move(name)), file_(files::InputFile::open_if_exists(root, name_)) {}

  // Whether the file was there when opened (last).
  bool opened() const { return file_ != nullptr; }
  // Throws Error "Could not read <name>" when a read of the file failed.
  void check() const {
    if (file_) file_->check();
  }

 protected:
  int_type underflow() override { return file_ ? inner()->sgetc() : traits_type::eof(); }
  int_type uflow() override {
    if (!file_) return traits_type::eof();
    const int_type c = inner()->sbumpc();
    if (!traits_type::eq_int_type(c, traits_type::eof())) ++position_;
    return c;
  }
  std::streamsize xsgetn(char* data, std::streamsize size) override {
    if (!file_) return 0;
    const std::streamsize got = inner()->sgetn(data, size);
    position_ += got;
    return got;
  }
  pos_type seekoff(off_type offset, std::ios::seekdir way, std::ios::openmode) override {
    if (offset == 0 && way == std::ios::cur) return pos_type(position_);
    if (way == std::ios::beg) return seekpos(pos_type(offset), std::ios::in);
    return pos_type(off_type(-1));
  }
  pos_type seekpos(pos_type position, std::ios::openmode) override {
    if (position != pos_type(0)) return pos_type(off_type(-1));
    check();  // a failed read is the fault, not what was read of the file
    file_ = files::InputFile::open_if_exists(*root_, name_);
    position_ = 0;
    return file_ ? pos_type(0) : pos_type(off_type(-1));
  }

 private:
  std::streambuf* inner() { return file_->stream().rdbuf(); }

  const files::Folder* root_;
  std::filesystem::path name_;
  std::unique_ptr<files::InputFile> file_;
  std::streamsize position_ = 0;
};

}  // namespace

std::optional<std::string> find_fresh_cache_file(const files::Folder& dir, std::uint64_t now, std::uint64_t since) {
  std::optional<std::string> newest;
  std::uint64_t newest_seconds = 0;
  for (files::Folder::Entry& entry : dir.entries("the people-list cache " + files::quoted(dir.path()))) {
    const std::string_view name = entry.name;
    // Hidden names hold no cache: among them are the writer's temporary files, which may be
    // half written or left by a killed run.
    if (name.empty() || name.front() == '.') continue;
    if (entry.type != files::Folder::EntryType::Regular || !text::is_valid_utf8(name)) continue;
    auto seconds = name_seconds(name);
    if (!seconds || *seconds > now || now - *seconds >= kCacheWindowSeconds || *seconds < since) continue;
    // The latest download; of two of the same second, the name first in byte order, so that
    // the choice never rests on the listing's order.
    if (!newest || *seconds > newest_seconds || (*seconds == newest_seconds && name < *newest)) {
      newest = std::move(entry.name);
      newest_seconds = *seconds;
    }
  }
  return newest;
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
  std::optional<std::string> hit = find_fresh_cache_file(work_->people_lists(), now, since_);
  if (!hit) return std::nullopt;
  const std::filesystem::path name = workspace::Workspace::people_list_file(*hit);
  // Its causes are the reader's, which name no folder: the working directory is named here.
  const std::string broken = "The people-list cache file " + work_->root().shown(name) +
                             " is broken; removing it makes the next run download the list again";
  // Read as a stream: a list of tens of megabytes is never held whole, as text or as a tree.
  CacheFileBuffer file(work_->root(), name);
  if (!file.opened()) return std::nullopt;  // removed since the scan
  std::istream in(&file);
  log::church().info("Cache hit");
  std::optional<std::vector<persons::Person>> people;
  try {
    people = persons::Person::parse_list_stream(in);
  } catch (const Error& e) {
    file.check();
    throw Error(broken, e.causes());  // the reader's fault and its byte offset
  }
  file.check();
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

void PeopleCache::set_aside_from(std::uint64_t from) const {
  // Only a folder that exists is looked into: setting aside creates nothing.
  const std::vector<files::Folder::Entry> top = work_->root().entries("the working directory");
  bool present = false;
  for (const files::Folder::Entry& entry : top)
    present = present || (entry.name == workspace::kPeopleLists && entry.type == files::Folder::EntryType::Folder);
  if (!present) return;
  const files::Folder lists = work_->people_lists();
  for (const files::Folder::Entry& entry : lists.entries("the people-list cache " + files::quoted(lists.path()))) {
    if (entry.name.empty() || entry.name.front() == '.' || entry.type != files::Folder::EntryType::Regular) continue;
    const std::optional<std::uint64_t> seconds = name_seconds(entry.name);
    if (!seconds || *seconds < from) continue;
    log::church().info("Removing the people-list cache file {} of another account",
                       files::quoted(workspace::Workspace::people_list_file(entry.name)));
    files::remove_if_exists(work_->root(), workspace::Workspace::people_list_file(entry.name));
  }
}

}  // namespace tidewell::service
