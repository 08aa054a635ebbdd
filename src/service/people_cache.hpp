#pragma once
// The people-list cache: one file per download in "people_lists" below the working
// directory, named by the download's start in whole seconds since the epoch, served for an
// hour.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "persons.hpp"

namespace tidewell::church {

// The cache folder, below the working directory.
inline constexpr const char* kCacheDir = "people_lists";

// Seconds a cache file stays fresh.
inline constexpr std::uint64_t kCacheWindowSeconds = 3600;

// Scans `dir` in listing order and returns the first regular file whose name, up to the
// first '.', is an unsigned decimal (u64) at most `now` and less than kCacheWindowSeconds
// before it. Entries that cannot be read, are not regular files, have names that are not
// valid UTF-8, start with '.' (temporary files among them), hold no '.', or do not carry
// such a number are passed over. Throws Error when
// the directory cannot be listed or an entry's type cannot be determined.
std::optional<std::filesystem::path> find_fresh_cache_file(const std::filesystem::path& dir, std::uint64_t now);

// Writes `people` as {"persons":[...]} (compact, each in the cache form) to `working`/`name`
// through the atomic writer, in chunks, replacing a file of that name. Throws Error naming
// `name` when the file cannot be created or written; no file of that name appears then.
void write_cache_file(const std::filesystem::path& working, const std::filesystem::path& name,
                      const std::vector<persons::Person>& people);

}  // namespace tidewell::church
