#pragma once
// What an interrupted report run had decided, kept in the working directory
// ("report_progress.json") so that the next run of the same day over the same people-list cache
// file asks only for the candidates not yet decided and writes the report one unbroken run
// would have written.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "sys/clock.hpp"
#include "store/workspace.hpp"

namespace tidewell::resume {

struct ReportProgress {
  std::string people_list;  // the name of the people-list cache file the run used
  std::string date;         // the local date of the run, "YYYY-MM-DD"
  clock::Instant now;       // the instant the run judged its candidates by
  // Person id -> whether the candidate counts as uncontacted, for the candidates decided.
  std::unordered_map<std::string, bool> uncontacted;
};

// The longest kept progress read: far above the verdicts of any mission (about 50 bytes a
// candidate), so that a damaged or hostile file costs at most this much memory.
inline constexpr std::size_t kMaxProgressBytes = std::size_t{16} << 20;

// The kept progress when it was made over the cache file `people_list` on `date`; nothing when
// there is none, or it belongs to another cache file or day. It is read by the bounded shape
// reader (json::read: nothing but its members is built, nothing nested deeper than
// json::kMaxDepth), and no more than kMaxProgressBytes and a chunk of it. A file that does not
// read, nests too deep or is longer than that is set aside with one warning (on the tidewell
// logger, naming the file and the fault) and counts as none; the next save replaces it. Never
// throws.
std::optional<ReportProgress> load(const workspace::Workspace& work, const std::string& people_list,
                                   const std::string& date);

// Replaces the kept progress by `progress` (owner-only, through the atomic writer). Throws
// Error when it cannot be written; the old file is then left as it was.
void save(const workspace::Workspace& work, const ReportProgress& progress);

// Removes the kept progress, if any. Throws Error when it exists and cannot be removed.
void clear(const workspace::Workspace& work);

}  // namespace tidewell::resume
