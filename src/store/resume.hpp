#pragma once
// What an interrupted report run had decided, kept in the working directory
// ("report_progress.json") so that the next run of the same day over the same people-list cache
// file asks only for the candidates not yet decided and writes the report one unbroken run
// would have written.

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

// The kept progress when it was made over the cache file `people_list` on `date`; nothing when
// there is none, or it belongs to another cache file or day. A file that does not read is set
// aside with one warning (on the tidewell logger, naming the file and the fault) and counts as
// none. Never throws.
std::optional<ReportProgress> load(const workspace::Workspace& work, const std::string& people_list,
                                   const std::string& date);

// Replaces the kept progress by `progress` (owner-only, through the atomic writer). Throws
// Error when it cannot be written; the old file is then left as it was.
void save(const workspace::Workspace& work, const ReportProgress& progress);

// Removes the kept progress, if any. Throws Error when it exists and cannot be removed.
void clear(const workspace::Workspace& work);

}  // namespace tidewell::resume
