/*
 * Builds test persons in two forms: the JSON a server would send and the record the program works
 * with. The two are filled independently, so a test using both must keep their values in step
 * itself.
 */
#include "people.hpp"

namespace tidewell::testing {

nlohmann::json ServedPerson::json() const {
  nlohmann::json p = {{"personGuid", guid},
                      {"firstName", first_name},
                      {"zuzedaziStatusId", zuzedazi_status},
                      {"personStatusId", person_status},
                      {"missionId", mission},
                      {"zuzedaziAssignedDate", assigned_ms}};
  // Tests whether the optional is set, not what it holds: an optional containing a JSON null still
  // writes the member as null.
  if (zone_id) p["zoneId"] = *zone_id;
  if (zone_name) p["zoneName"] = *zone_name;
  if (area_name) p["areaName"] = *area_name;
  if (district_id) p["districtId"] = *district_id;
  return p;
}

persons::Person referral(std::string guid, std::string first_name, persons::Instant assigned,
                         persons::ZuzedaziStatus zuzedazi, persons::PersonStatus status) {
  return persons::Person{std::move(guid), std::move(first_name), zuzedazi,     status,       1,
                         std::nullopt,    std::nullopt,          std::nullopt, std::nullopt, assigned};
}

// Works on its own copy and assigns all three fields, so leaving out `area` clears an area the
// person already had.
persons::Person in_zone(persons::Person person, std::optional<std::uint64_t> zone_id,
                        std::optional<std::string> zone_name, std::optional<std::string> area) {
  person.zoneId = zone_id;
  person.zoneName = std::move(zone_name);
  person.areaName = std::move(area);
  return person;
}

}  // namespace tidewell::testing
