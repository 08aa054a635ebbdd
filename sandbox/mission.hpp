#pragma once
// The mission data the sandbox serves: a people list and one timeline per person, either
// generated from a seed or loaded verbatim from a test fixture.

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>

namespace tidewell::sandbox {

struct Mission {
  std::uint64_t mission_id = 0;
  std::string people_body;                                 // the whole people-list response
  std::unordered_map<std::string, std::string> timelines;  // personGuid -> timeline response
  nlohmann::ordered_json summary;                          // counts shown by the control API
};

struct MissionOptions {
  std::uint64_t seed = 1;
  std::uint64_t mission_id = 14237;
  std::size_t persons = 300;
  std::size_t zones = 6;
  // When set, exactly this many persons are report candidates (status codes that qualify and
  // assigned more than 49 hours ago); the mission then has at least this many persons.
  std::optional<std::size_t> candidates;
};

// Builds a mission deterministically from `options`, with dates placed relative to `now`:
// zones with areas, persons of every status code assigned over the last 60 days (some
// without zone, zone name or area), timelines of every event kind listed newest first, some
// referrals contacted and some overdue. No generated instant lies within an hour of the
// 48-hour boundary. summary holds missionId, persons, zones, candidates, uncontacted
// (candidates whose first CONTACT/TEACHING/NEW_ZUZEDAZI event is not a contact within 48 h)
// and unassigned. Throws std::invalid_argument when zones is 0.
Mission generate_mission(const MissionOptions& options, std::chrono::system_clock::time_point now);

// Builds a mission from a fixture object: "missionId" (optional, else `default_mission_id`),
// "persons" (any JSON value, served as {"persons": value}) or "peopleResponse" (any JSON
// value, served as the whole body), and "timelines" (optional object personGuid -> any JSON
// value, served as that person's timeline body). summary holds missionId and persons.
// Throws std::invalid_argument when the fixture does not have that shape.
Mission mission_from_fixture(const nlohmann::json& fixture, std::uint64_t default_mission_id);

}  // namespace tidewell::sandbox
