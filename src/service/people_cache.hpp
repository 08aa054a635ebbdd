#pragma once
// The people-list cache: one file per download in "people_lists" below the working
// directory, named by the download's start in whole seconds since the epoch, served for an
// hour.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "domain/persons.hpp"
#include "sys/files.hpp"
#include "store/workspace.hpp"

namespace tidewell::service {

// Seconds a cache file stays fresh.
inline constexpr std::uint64_t kCacheWindowSeconds = 3600;

// Scans the folder `dir` and returns the name of the newest fresh cache file: of the regular
// files whose name, up to the first '.', is an unsigned decimal (u64) at most `now`, less
// than kCacheWindowSeconds before it and not before `since` (the first second whose downloads
// are the account's), the one with the largest number (of several with the same number, the
// name first in byte order), whatever the listing's order. Entries that are not regular files
// (symlinks included), have names that are not valid UTF-8, start with '.' (temporary files
// among them), hold no '.', or do not carry such a number are passed over. Throws Error when
// the folder cannot be listed or an entry's type cannot be determined.
std::optional<std::string> find_fresh_cache_file(const files::Folder& dir, std::uint64_t now, std::uint64_t since = 0);

// Writes `people` as {"persons":[...]} (compact, each in the cache form) to `dir`/`name`
// through the atomic writer (owner-only: it names the mission's people), in chunks, replacing
// a file of that name. Throws Error naming `name` when the file cannot be created or written;
// no file of that name appears then.
void write_cache_file(const files::Folder& dir, const std::filesystem::path& name,
                      const std::vector<persons::Person>& people);

// A people list read from a cache file, and the file's name.
struct CachedList {
  std::string name;
  std::vector<persons::Person> people;
};

// The cache of one working directory.
class PeopleCache {
 public:
  // The cache of the account whose downloads began at `since` (seconds since 1970; see
  // account::Record): files named by an earlier second are another account's. `work` must
  // outlive the cache.
  explicit PeopleCache(const workspace::Workspace& work, std::uint64_t since = 0) : work_(&work), since_(since) {}

  // The list of the fresh cache file at `now` (seconds since the epoch), read as a stream,
  // logging "Cache hit"; nothing when there is none. Creates "people_lists" when missing.
  // Throws Error when the folder cannot be created or listed, or the file cannot be read or
  // does not hold a people list ("The people-list cache file ... is broken; removing it makes
  // the next run download the list again", with the reader's fault).
  std::optional<CachedList> read_fresh(std::uint64_t now) const;

  // Writes `people` as the cache file of a download started at `now` and returns its name.
  // Throws Error as write_cache_file does.
  std::string write(std::uint64_t now, const std::vector<persons::Person>& people) const;

  // Removes the cache files named by `from` or a later second (as a cache file is named), when
  // the working directory passes to another account at `from`: they could be taken for the
  // new account's, those of the same second, or later ones left by a clock set back. Earlier
  // files stay and are never used (see `since`). Does not create "people_lists". Throws Error
  // when the folder cannot be listed or a file cannot be removed.
  void set_aside_from(std::uint64_t from) const;

 private:
  const workspace::Workspace* work_;
  std::uint64_t since_;
};

}  // namespace tidewell::service
