#pragma once
// The persons the tests serve and file, built in one place: a referral in the service's JSON
// form with the members a test chooses, and a referral as the program's record.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "domain/persons.hpp"

namespace tidewell::testing {

// A person as the service sends it. The optional members are left out when nullopt and
// written as given otherwise (a JSON null included), so that tests can serve bad ones too.
struct ServedPerson {
  std::string guid = "p-1";
  std::string first_name = "Pat";
  std::int64_t assigned_ms = 1700000000000;  // "zuzedaziAssignedDate"
  int zuzedazi_status = 20;
  int person_status = 1;
  std::optional<nlohmann::json> zone_id;
  std::optional<nlohmann::json> zone_name;
  std::optional<nlohmann::json> area_name;
  std::optional<nlohmann::json> district_id;
  std::uint64_t mission = 0;

  nlohmann::json json() const;
};

// A referral record: zuzedazi status `zuzedazi`, person status `status`, mission 1, no zone,
// district or area.
persons::Person referral(std::string guid, std::string first_name, persons::Instant assigned,
                         persons::ZuzedaziStatus zuzedazi = persons::ZuzedaziStatus::Code20,
                         persons::PersonStatus status = persons::PersonStatus::Code1);

// `person` with the zone and area given.
persons::Person in_zone(persons::Person person, std::optional<std::uint64_t> zone_id,
                        std::optional<std::string> zone_name, std::optional<std::string> area = std::nullopt);

// The service's records read as the program reads a download: `element` as the only item of a
// people list (Person::parse_list_stream) or of a timeline (TimelineEvent::parse_list_text);
// nothing when the reader leaves it out (logged as a bad element).
std::optional<persons::Person> read_person(const nlohmann::json& element);
std::optional<persons::TimelineEvent> read_event(const nlohmann::json& element);

// The same for a whole array of the service's records. Throws std::invalid_argument when an
// element is left out: test data the reader refuses is a mistake in the test.
std::vector<persons::Person> read_people(const nlohmann::json& persons_array);
std::vector<persons::TimelineEvent> read_timeline(const nlohmann::json& events_array);

}  // namespace tidewell::testing
