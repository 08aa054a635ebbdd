#pragma once
// The day's report of uncontacted referrals: first names grouped by zone and area, its
// printed form, and the one saved copy per local calendar day in "reports/<date>.json".

#include <cstdint>
#include <ostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "domain/persons.hpp"
#include "sys/clock.hpp"
#include "store/workspace.hpp"

namespace tidewell::report {

// The area key for persons that have a zone id but no area name.
inline constexpr const char* kNoArea = "NO AREA";

struct Report {
  // Zone id -> area name -> first names, in the order the persons were added.
  std::map<std::uint64_t, std::map<std::string, std::vector<std::string>>> people;
  // Zone id -> the label printed for the zone.
  std::map<std::uint64_t, std::string> zones;
  // First names of the persons without a zone id.
  std::vector<std::string> unassigned;

  bool operator==(const Report&) const = default;

  // Files the person's first name: under `unassigned` without a zone id, else under its zone
  // and area ("NO AREA" when it has none). The first person of a zone sets the zone's label
  // (its zone name, or the zone id in decimal).
  void add_person(persons::Person person);

  // Returns the report as text: "\n<label>\n\n - <area>\n  - <name>...\n\n" per zone, then
  // "\nUnassigned Zuzedazis" and "\n  - <name>" per unassigned name; no trailing newline.
  // Writes "<label>\n" per zone and " - <area>\n" per area to `out` as it goes. Labels, areas
  // and names are shown with their control characters escaped (text::escape_controls).
  std::string pretty_print(std::ostream& out) const;

  // Writes the report compactly to "reports/<local date>.json" in the working directory,
  // owner-only (mode 0600), replacing the day's file as a whole (a failed write leaves the old file as it was).
  // Logs "Saving report" and "Saved report to <quoted path>". Throws Error on a
  // file-system failure.
  void save_report(const workspace::Workspace& work, const clock::Clock& clock) const;

  // Returns today's report, or nullopt when today's file does not exist. Creates the
  // "reports" directory. Throws Error when the file cannot be read or does not hold a report.
  static std::optional<Report> read_report(const workspace::Workspace& work, const clock::Clock& clock);

  // The file form and its strict reading, which keeps nothing of other members. from_json
  // throws Error with the reader's fault: the JSON reader's kind and byte offset, nesting
  // deeper than json::kMaxDepth, or the member at fault ("\"zones\" is missing").
  std::string to_json() const;
  static Report from_json(const std::string& text);
};

}  // namespace tidewell::report
