// The files seam's portable part: what every platform's implementation
// (sys/<platform>/files.cpp) does the same way.
#include "sys/files.hpp"
#include "sys/files_common.hpp"

namespace tidewell::files {
namespace fs = std::filesystem;

namespace common {

fs::path absolute_for_messages(const fs::path& path) {
  std::error_code ec;
  // An empty path becomes "." first, so it names the current directory.
  fs::path whole = fs::absolute(path.empty() ? fs::path(".") : path, ec);
  if (ec) return path;
  whole = whole.lexically_normal();
  // Normalizing "/srv/a/." leaves "/srv/a/", whose empty filename parent_path() drops; a bare root
  // has no relative part and stays whole.
  if (!whole.has_filename() && whole.has_relative_path()) whole = whole.parent_path();
  return whole;
}

std::string link_cause(const fs::path& name) {
  return quoted(name) + " is a symbolic link, and links below the working directory are not followed";
}

std::string size_text(std::size_t bytes) {
  // 1048576 gives "1 MiB", 1048577 "1048577 bytes".
  if (bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace common

bool is_temporary_name(std::string_view name) {
  // More than five characters means something stands between the dot and the suffix: ".a.tmp"
  // passes, "..tmp" does not.
  return name.size() > 5 && name.front() == '.' && name.ends_with(".tmp");
}

std::string Folder::shown(const fs::path& name) const {
  return quoted(below_ / name) + " in the working directory " + quoted(root_);
}

// Joining an empty below_ would add a final separator to root_.
fs::path Folder::absolute_path() const { return below_.empty() ? root_ : root_ / below_; }

void replace_whole(const Folder& dir, const fs::path& name, std::string_view content, Access access) {
  AtomicWriter writer(dir, name, access);
  writer.write(content);
  // If write() throws, this is skipped and the writer's destructor removes the temporary file.
  writer.commit();
}

}  // namespace tidewell::files
