#pragma once
// What the implementations of the files seam (sys/<platform>/files.cpp) share: portable
// pieces of their messages and of the folder's name. For those files alone; the rest of the
// program uses sys/files.hpp.

#include <cstddef>
#include <filesystem>
#include <string>

namespace tidewell::files::common {

// `path` as an absolute path without "." steps or a final separator, for messages. Never
// throws but std::bad_alloc: a path that cannot be made absolute is given as it is.
std::filesystem::path absolute_for_messages(const std::filesystem::path& path);

// The cause given for a link (a symbolic link; on Windows a reparse point) met below a Folder;
// `name` relative to the Folder. Never throws but std::bad_alloc.
std::string link_cause(const std::filesystem::path& name);

// A size limit in the unit that reads best: "1 MiB", "1000 bytes". Never throws but
// std::bad_alloc.
std::string size_text(std::size_t bytes);

}  // namespace tidewell::files::common
