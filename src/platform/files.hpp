#pragma once
// Whole-file reading and writing for the program's own files: a file is replaced through a
// temporary file beside it and a rename, so it holds either its old content or all of the new.

#include <filesystem>
#include <string>
#include <string_view>

namespace tidewell::files {

// `path` in double quotes, backslashes and double quotes escaped by a backslash.
std::string quoted(const std::filesystem::path& path);

// Returns the whole content of `path`. Throws Error "Failed to open <path>" or "Failed to read
// <path>" with the system's reason.
std::string read_whole(const std::filesystem::path& path);

// Writes `content` to a temporary file beside `path` (mode 0666 less the umask), flushes it to
// disk and renames it over `path`. Throws Error "Failed to create/write/replace <path>" with the
// system's reason; `path` is then left as it was and the temporary file removed.
void replace_whole(const std::filesystem::path& path, std::string_view content);

}  // namespace tidewell::files
