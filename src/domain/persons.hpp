#pragma once
// The service's records: a referral of the mission's people list (Person) and one entry of
// a person's contact timeline (TimelineEvent), the list readers that take them out of a
// download by the strict record rules (a bad record is logged and left out), and the cache
// form a Person is written in.

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell::persons {

// An instant in UTC with millisecond precision.
using Instant = std::chrono::sys_time<std::chrono::milliseconds>;

// One-byte status codes, compared by code. Only the listed codes are valid.
enum class ZuzedaziStatus : std::uint8_t { Code10 = 10, Code20 = 20, Code30 = 30 };
enum class PersonStatus : std::uint8_t {
  Code1 = 1,
  Code2 = 2,
  Code3 = 3,
  Code4 = 4,
  Code6 = 6,
  Code20 = 20,
  Code21 = 21,
  Code22 = 22,
  Code23 = 23,
  Code25 = 25,
  Code26 = 26,
  Code27 = 27,
  Code28 = 28,
  Code40 = 40,
  Code201 = 201
};

enum class TimelineItemType {
  STOPPED_TEACHING,
  CONTACT,
  TEACHING,
  NEW_ZUZEDAZI,
  PERSON_CREATE,
  PERSON_OFFER_ITEM,
  SACRAMENT,
  TEACHING_RESET,
  PERSON_PLN_NOTE,
  PERSON_TASK,
  EMAIL_SUBSCRIPTION
};

// The kind's name as the service writes it ("CONTACT").
std::string_view name(TimelineItemType type);

// Of the bad elements of one body (a people list, a timeline), how many are logged each; the
// rest are counted in one line after the body is read.
inline constexpr std::size_t kBadElementsShown = 5;

struct Person {
  std::string personGuid;
  std::string firstName;
  ZuzedaziStatus zuzedaziStatusId;
  PersonStatus personStatusId;
  std::uint64_t missionId;
  std::optional<std::uint64_t> zoneId;
  std::optional<std::string> zoneName;
  std::optional<std::uint64_t> districtId;
  std::optional<std::string> areaName;
  Instant zuzedaziAssignedDate;

  bool operator==(const Person&) const = default;

  // Reads a JSON document from `in` as it comes and returns the records of its "persons"
  // array (the last such member, as a parsed document keeps the later one), or nothing when
  // the document is not an object with a "persons" array (a refusal of the service), so the
  // caller can tell it from an empty list. One element is read at a time, each keeping only
  // the members of the record table, everything else passed over unbuilt: a list costs memory
  // for its records alone, whatever else the text holds. A bad element (one that breaks a
  // record rule or nests deeper than json::kMaxDepth) is skipped; the first kBadElementsShown
  // are logged at warning level ("Unable to parse person: " + the debug rendering of the members
  // of the record table it holds, ".." for the members left out), and when there were more, one
  // line counts them after the document ("Unable to parse 7 more persons (12 in all, the first 5
  // shown)"), even when it then turns out not to be JSON. Throws Error "The text is not valid JSON" when it
  // is not (or "The text cannot be read as JSON" when it nests deeper than json::kMaxDepth
  // outside the elements), with the fault's kind and byte offset as its cause (never the
  // text), and Error when `in` fails.
  static std::optional<std::vector<Person>> parse_list_stream(std::istream& in);
  // The cache form: all ten members, in ascending byte order of their names, null for an
  // absent optional field.
  nlohmann::json to_json() const;
};

struct TimelineEvent {
  TimelineItemType timelineItemType;
  Instant itemDate;
  std::optional<bool> eventStatus;

  bool operator==(const TimelineEvent&) const = default;

  // Reads a timeline body as it comes, as Person::parse_list_stream reads a people list:
  // nothing when the document is not an array (a refusal of the service), else the events
  // read, bad elements skipped and logged as for persons ("Unable to parse timeline event: " +
  // debug rendering for the first few, then "Unable to parse 7 more timeline events (12 in
  // all, the first 5 shown)"). Throws Error as Person::parse_list_stream does.
  static std::optional<std::vector<TimelineEvent>> parse_list_text(std::string_view text);
};

}  // namespace tidewell::persons
