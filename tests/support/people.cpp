/*
 * Test persons are made in two ways: directly as records, or as JSON that goes through the
 * program's own parsers. The single and the whole-array readers share the same two helpers and
 * differ in how they treat an element the parser drops: the single ones return nullopt, the array
 * ones throw.
 */
#include "people.hpp"

#include <sstream>
#include <stdexcept>

namespace tidewell::testing {

nlohmann::json ServedPerson::json() const {
  nlohmann::json p = {{"personGuid", guid},
                      {"firstName", first_name},
                      {"zuzedaziStatusId", zuzedazi_status},
                      {"personStatusId", person_status},
                      {"missionId", mission},
                      {"zuzedaziAssignedDate", assigned_ms}};
  // The key is written whenever the optional holds something, so a held JSON null is sent as null,
  // while nullopt leaves the key out.
  if (zone_id) p["zoneId"] = *zone_id;
  if (zone_name) p["zoneName"] = *zone_name;
  if (area_name) p["areaName"] = *area_name;
  if (district_id) p["districtId"] = *district_id;
  return p;
}

persons::Person referral(std::string guid, std::string first_name, persons::Instant assigned,
                         persons::ZuzedaziStatus zuzedazi, persons::PersonStatus status) {
  // Values go in by position, so this list must follow the order of Person's members. The literal
  // 1 is the mission.
  return persons::Person{std::move(guid), std::move(first_name), zuzedazi,     status,       1,
                         std::nullopt,    std::nullopt,          std::nullopt, std::nullopt, assigned};
}

// Works on its own copy of the person and leaves the district as it was.
persons::Person in_zone(persons::Person person, std::optional<std::uint64_t> zone_id,
                        std::optional<std::string> zone_name, std::optional<std::string> area) {
  person.zoneId = zone_id;
  person.zoneName = std::move(zone_name);
  person.areaName = std::move(area);
  return person;
}

namespace {

std::vector<persons::Person> people_read(const nlohmann::json& persons_array) {
  // Wraps the array as {"persons": [...]} before parsing; the timeline below is passed as a bare
  // array instead.
  std::istringstream in(nlohmann::json{{"persons", persons_array}}.dump());
  return persons::Person::parse_list_stream(in).value();
}

std::vector<persons::TimelineEvent> events_read(const nlohmann::json& events_array) {
  return persons::TimelineEvent::parse_list_text(events_array.dump()).value();
}

}  // namespace

std::optional<persons::Person> read_person(const nlohmann::json& element) {
  // array() fixes the type: a plain braced list around an element such as ["a", 1] would become an
  // object.
  std::vector<persons::Person> read = people_read(nlohmann::json::array({element}));
  if (read.empty()) return std::nullopt;
  return read.front();
}

std::optional<persons::TimelineEvent> read_event(const nlohmann::json& element) {
  std::vector<persons::TimelineEvent> read = events_read(nlohmann::json::array({element}));
  if (read.empty()) return std::nullopt;
  return read.front();
}

std::vector<persons::Person> read_people(const nlohmann::json& persons_array) {
  std::vector<persons::Person> read = people_read(persons_array);
  // The parser drops bad elements without failing, so only the count shows it: three given and two
  // read means one was refused.
  if (read.size() != persons_array.size()) throw std::invalid_argument("a served person does not read");
  return read;
}

std::vector<persons::TimelineEvent> read_timeline(const nlohmann::json& events_array) {
  std::vector<persons::TimelineEvent> read = events_read(events_array);
  if (read.size() != events_array.size()) throw std::invalid_argument("a timeline event does not read");
  return read;
}

}  // namespace tidewell::testing
