/*
 * Produces the people body, the timelines by GUID and the summary of a mission, all but the
 * summary as JSON text. generate_mission draws every random value from one Rng in a fixed order,
 * so adding, removing or moving a draw changes what follows for the same seed. For each person it
 * picks statuses and an assignment time, lets make_timeline invent events, renders them, and
 * counts the summary from the same values. mission_from_fixture takes the content from the
 * caller's JSON instead.
 */
#include "mission.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <vector>

namespace tidewell::sandbox {
namespace {

using json = nlohmann::ordered_json;

// Durations in milliseconds, the unit of the instants below.
constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;

// std::mt19937_64 is specified exactly, so a seed gives the same mission everywhere; the
// standard distributions are not, hence the plain modulo helpers.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : engine_(seed) {}
  // `n` must not be 0, as the modulo would divide by zero.
  std::uint64_t below(std::uint64_t n) { return engine_() % n; }
  bool percent(unsigned p) { return below(100) < p; }
  // Both ends are included and `hi` must not be below `lo`: between(3, 5) adds 0, 1 or 2 to 3.
  std::int64_t between(std::int64_t lo, std::int64_t hi) {
    return lo + static_cast<std::int64_t>(below(static_cast<std::uint64_t>(hi - lo + 1)));
  }
  template <typename T, std::size_t N>
  const T& pick(const std::array<T, N>& items) {
    return items[below(N)];
  }
  std::uint64_t raw() { return engine_(); }

 private:
  std::mt19937_64 engine_;
};

const std::array<const char*, 12> kZoneNames = {"Harbor",    "Northgate",   "Île Verte",   "Riverside",
                                                "Westfield", "Lakeshore",   "Eastbrook",   "Hillcrest",
                                                "Southport", "Maple Grove", "Cedar Hills", "Bayview"};
const std::array<const char*, 4> kAreaSuffixes = {"1st Ward", "2nd Ward", "\"Mill\" Branch", "3rd Ward"};
const std::array<const char*, 40> kFirstNames = {
    "Ana",    "Ben",   "Chloé", "David", "Elena", "Femi",  "Grace", "Hiro",  "Isaac", "José",
    "Kalani", "Liam",  "Mei",   "Noah",  "Olga",  "Pita",  "Quinn", "Rosa",  "Sione", "Tomás",
    "Uma",    "Vika",  "Wen",   "Xavi",  "Yara",  "Zoë",   "Amara", "Bruno", "Chen",  "Dalia",
    "Emeka",  "Fatma", "Gus",   "Hana",  "Ines",  "Jonah", "Keala", "Lupe",  "Malia", "Søren"};
// Leaves out 30, the status that by itself keeps a person from being a candidate.
const std::array<int, 2> kOpenZuzedaziCodes = {10, 20};
const std::array<int, 15> kAllPersonCodes = {1, 2, 3, 4, 6, 20, 21, 22, 23, 25, 26, 27, 28, 40, 201};
// The low codes all pass the `person_status <= 5` test in generate_mission and the high ones all
// fail it; together they make up kAllPersonCodes.
const std::array<int, 4> kLowPersonCodes = {1, 2, 3, 4};
const std::array<int, 11> kHighPersonCodes = {6, 20, 21, 22, 23, 25, 26, 27, 28, 40, 201};
// None of these is an assignment or a contact, so noise never changes the result of uncontacted().
const std::array<const char*, 5> kNoiseKinds = {"PERSON_OFFER_ITEM", "PERSON_PLN_NOTE", "PERSON_TASK",
                                                "EMAIL_SUBSCRIPTION", "SACRAMENT"};

struct Zone {
  std::uint64_t id;
  std::string name;
  std::uint64_t district;
  std::vector<std::string> areas;
};

// `kind` is not owned; it points at string literals, which outlive the event.
struct Event {
  const char* kind;
  std::int64_t at;
};

std::string make_guid(Rng& rng) {
  // Two draws supply the 128 bits: 32, 16 and 16 from `a`, then 16 and 48 from `b`. The text takes
  // 36 characters and a terminator, within the 40 of `buf`.
  std::uint64_t a = rng.raw(), b = rng.raw();
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xffff), static_cast<unsigned>(a & 0xffff),
                static_cast<unsigned>(b >> 48), static_cast<unsigned long long>(b & 0xffffffffffffULL));
  return buf;
}

std::vector<Zone> make_zones(Rng& rng, std::size_t count) {
  std::vector<Zone> zones;
  for (std::size_t i = 0; i < count; ++i) {
    Zone zone;
    // Ids run 50001, 50012, 50023 and so on. From index 12 the names repeat with a number, giving
    // "Harbor 2", and zones 0 and 1 share district 700, zones 2 and 3 district 701.
    zone.id = 50001 + 11 * i;
    zone.name = kZoneNames[i % kZoneNames.size()];
    if (i >= kZoneNames.size()) zone.name += " " + std::to_string(i / kZoneNames.size() + 1);
    zone.district = 700 + i / 2;
    // Yields 2 to 4 areas; more would run past the end of kAreaSuffixes.
    std::size_t areas = 2 + rng.below(3);
    for (std::size_t a = 0; a < areas; ++a) zone.areas.push_back(zone.name + " " + kAreaSuffixes[a]);
    zones.push_back(std::move(zone));
  }
  return zones;
}

// Moves an instant out of the hour on either side of the 48-hour and the 42-day marks, so a
// summary computed at start stays right for a while.
std::int64_t clear_of_boundaries(std::int64_t at, std::int64_t now) {
  for (std::int64_t mark : {now - 48 * kHour, now - 42 * kDay}) {
    // The move always goes to the older side: both 47.5 and 48.5 hours ago become 49 hours and 5
    // minutes ago.
    if (at > mark - kHour && at < mark + kHour) at = mark - kHour - 5 * kMinute;
  }
  return at;
}

// Compares through string_view because == on two char pointers would compare addresses.
bool is_contact(const char* kind) {
  return std::string_view(kind) == "CONTACT" || std::string_view(kind) == "TEACHING";
}

// The report's rule, applied independently here for the summary.
bool uncontacted(const std::vector<Event>& newest_first, std::int64_t now) {
  // The first assignment or contact met decides, so the list must be sorted newest first. A
  // contact 50 hours ago gives true, one 10 hours ago false. A list with neither, or an empty one,
  // counts as uncontacted.
  for (const Event& e : newest_first) {
    if (std::string_view(e.kind) == "NEW_ZUZEDAZI") return true;
    if (is_contact(e.kind)) return now - e.at > 48 * kHour;
  }
  return true;
}

// One draw, `shape`, picks the person's story: 30 in 100 are assigned only, 25 contacted lately,
// 20 contacted earlier, 10 reassigned, 8 taught, 4 without an assignment event and 3 with an empty
// timeline. `assigned` must lie more than a minute back, since later ranges end a minute before
// `now`.
std::vector<Event> make_timeline(Rng& rng, std::int64_t assigned, std::int64_t now) {
  std::vector<Event> events;
  if (rng.percent(85)) events.push_back({"PERSON_CREATE", assigned - rng.between(kMinute, 2 * kHour)});
  auto contact_kind = [&] { return rng.percent(70) ? "CONTACT" : "TEACHING"; };
  // An inverted range gives `hi` without a draw, because between() cannot take one.
  auto contact_at = [&](std::int64_t lo, std::int64_t hi) {
    return lo > hi ? hi : clear_of_boundaries(rng.between(lo, hi), now);
  };
  unsigned shape = static_cast<unsigned>(rng.below(100));
  if (shape < 93) events.push_back({"NEW_ZUZEDAZI", assigned});
  std::int64_t latest = now - kHour;  // contacts stay an hour clear of "now"
  // An assignment less than 70 minutes old leaves no room for a contact ten minutes after it and
  // an hour before `now`, so the person stays uncontacted.
  if (shape < 30 || assigned > latest - 10 * kMinute) {
    // assigned and not contacted since
  } else if (shape < 55) {  // contacted within the last two days
    // Starting 47 hours ago at the earliest stays out of the strip that clear_of_boundaries would
    // move past the 48-hour mark.
    std::int64_t lo = std::max(assigned + 10 * kMinute, now - 47 * kHour);
    // Inside braces the kind is drawn before the time on every compiler; the order of plain
    // function arguments would be open.
    events.push_back({contact_kind(), contact_at(lo, latest)});
  } else if (shape < 75) {  // contacted, but more than two days ago
    // Ending 49 hours ago makes the contact overdue. An assignment 30 hours old has no such time
    // after it, so the other branch takes a contact up to an hour ago.
    std::int64_t hi = std::min(assigned + 40 * kHour, now - 49 * kHour);
    if (hi > assigned + 5 * kMinute) {
      events.push_back({contact_kind(), contact_at(assigned + 5 * kMinute, hi)});
    } else {
      events.push_back({contact_kind(), contact_at(assigned + 5 * kMinute, latest)});
    }
  } else if (shape < 85) {  // contacted under an earlier assignment, then reassigned
    // The earlier contact falls at least a day before `assigned`, so the newer NEW_ZUZEDAZI comes
    // first in the sorted list and the person counts as uncontacted again.
    std::int64_t before = assigned - rng.between(3 * kDay, 20 * kDay);
    events.push_back({"NEW_ZUZEDAZI", before});
    events.push_back({contact_kind(), before + rng.between(kHour, 2 * kDay)});
  } else if (shape < 93) {  // taught for a while
    // `first` is an hour or more before `now`, which keeps the ranges of the two optional events
    // below in order.
    std::int64_t first = contact_at(assigned + 10 * kMinute, std::min(assigned + 3 * kDay, latest));
    events.push_back({"CONTACT", first});
    events.push_back({"TEACHING", contact_at(first + kMinute, latest)});
    if (rng.percent(50)) events.push_back({"STOPPED_TEACHING", rng.between(first, now - kMinute)});
    if (rng.percent(30)) events.push_back({"TEACHING_RESET", rng.between(first, now - kMinute)});
  }
  // shapes 93..99: no assignment event at all; some of those have an empty timeline
  std::size_t noise = shape >= 97 ? 0 : rng.below(4);
  for (std::size_t i = 0; i < noise; ++i) {
    events.push_back({rng.pick(kNoiseKinds), rng.between(assigned, now - kMinute)});
  }
  // PERSON_CREATE may already have been added above, so leaving out the noise alone would not
  // empty the list.
  if (shape >= 97) events.clear();
  // Gives the order uncontacted() relies on. A stable sort keeps events of the same instant in
  // insertion order, so ties do not depend on the library.
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.at > b.at; });
  return events;
}

// `next_id` is the caller's counter and runs on from person to person, which keeps item ids unique
// within the mission.
json render_timeline(Rng& rng, const std::vector<Event>& events, const std::string& guid, std::uint64_t& next_id) {
  json list = json::array();
  for (const Event& e : events) {
    json item;
    item["timelineItemId"] = next_id++;
    item["timelineItemType"] = e.kind;
    item["itemDate"] = e.at;
    // One draw covers four forms of the member: 0 to 5 true, 6 and 7 false, 8 null, and 9 leaves
    // it out.
    unsigned status = static_cast<unsigned>(rng.below(10));
    if (status < 8)
      item["eventStatus"] = status < 6;
    else if (status == 8)
      item["eventStatus"] = nullptr;
    item["personGuid"] = guid;
    item["itemDescription"] = is_contact(e.kind) ? "Visited at home" : "";
    item["createdByName"] = rng.percent(50) ? json("Elder Sandbox") : json(nullptr);
    list.push_back(std::move(item));
  }
  return list;
}

// Spreads `count` candidates evenly over `total` persons.
bool spread_pick(std::size_t index, std::size_t count, std::size_t total) {
  // The rounded-down quotient climbs from 0 to `count` over all indexes, and each step up marks a
  // candidate. With 2 of 5, the quotients 0, 0, 0, 1, 1, 2 pick indexes 2 and 4. This needs
  // `count` no larger than `total`, and `total` above 0.
  return (index * count) / total != ((index + 1) * count) / total;
}

}  // namespace

Mission generate_mission(const MissionOptions& options, std::chrono::system_clock::time_point now_tp) {
  // Without zones the pick of a person's zone would call below(0).
  if (options.zones == 0) throw std::invalid_argument("a mission needs at least one zone");
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(now_tp.time_since_epoch()).count();
  Rng rng(options.seed);
  std::vector<Zone> zones = make_zones(rng, options.zones);
  // More candidates than persons raises the number of persons: 10 persons with 50 candidates gives
  // 50. It also keeps spread_pick within its range.
  std::size_t total = std::max(options.persons, options.candidates.value_or(0));

  Mission mission;
  mission.mission_id = options.mission_id;
  json persons = json::array();
  std::size_t candidates = 0, overdue = 0, unassigned = 0;
  std::uint64_t next_event_id = 900000001;
  for (std::size_t k = 0; k < total; ++k) {
    // A given count takes no draw here, so the same seed yields different persons with and without
    // one.
    bool candidate = options.candidates ? spread_pick(k, *options.candidates, total) : rng.percent(45);
    int zuzedazi = rng.pick(kOpenZuzedaziCodes);
    int person_status = rng.pick(kLowPersonCodes);
    std::int64_t assigned;
    if (candidate) {
      assigned = now - rng.between(49 * kHour + kMinute, 60 * kDay);
    } else {
      // Each case breaks one condition of `is_candidate` below: status 30, a high person code, or
      // an assignment under 47 hours old.
      switch (rng.below(3)) {
        case 0:
          zuzedazi = 30;
          person_status = rng.pick(kAllPersonCodes);
          assigned = now - rng.between(kHour, 60 * kDay);
          break;
        case 1:
          person_status = rng.pick(kHighPersonCodes);
          assigned = now - rng.between(kHour, 60 * kDay);
          break;
        default:
          assigned = now - rng.between(10 * kMinute, 47 * kHour - kMinute);
          break;
      }
    }
    assigned = clear_of_boundaries(assigned, now);
    if (candidate) assigned = std::min(assigned, now - 49 * kHour - kMinute);

    std::string guid = make_guid(rng);
    const Zone& zone = zones[rng.below(zones.size())];
    // Below 3 zoneId is null, 3 to 5 leave it out, 6 to 9 give an id with a null name, and the
    // rest have both. The area follows a similar split, so readers meet null as well as missing
    // members.
    unsigned zone_shape = static_cast<unsigned>(rng.below(100));
    json p;
    p["personGuid"] = guid;
    p["firstName"] = rng.pick(kFirstNames);
    p["missionId"] = options.mission_id;
    if (zone_shape < 6) {  // not assigned to a zone: the member is left out or null
      if (zone_shape < 3) p["zoneId"] = nullptr;
      ++unassigned;
    } else {
      p["zoneId"] = zone.id;
      if (zone_shape < 10)
        p["zoneName"] = nullptr;
      else
        p["zoneName"] = zone.name;
      p["districtId"] = zone.district;
      unsigned area_shape = static_cast<unsigned>(rng.below(100));
      if (area_shape < 3)
        p["areaName"] = nullptr;
      else if (area_shape >= 6)
        p["areaName"] = zone.areas[rng.below(zone.areas.size())];
    }
    p["zuzedaziStatusId"] = zuzedazi;
    p["personStatusId"] = person_status;
    p["zuzedaziAssignedDate"] = assigned;
    p["householdGuid"] = rng.percent(60) ? json(make_guid(rng)) : json(nullptr);
    p["referralSourceId"] = 1 + rng.below(9);
    p["preferredLanguage"] = rng.percent(80) ? "en" : "es";
    p["score"] = static_cast<double>(rng.below(1000)) / 1000.0;
    p["offerItems"] = json::array({json{{"id", 1 + rng.below(30)}, {"name", "Visit"}}});
    p["dropped"] = zuzedazi == 30 && rng.percent(50);

    std::vector<Event> events = make_timeline(rng, assigned, now);
    mission.timelines.emplace(guid, render_timeline(rng, events, guid, next_event_id).dump());
    persons.push_back(std::move(p));

    // Judged on the values written out, not on `candidate`. The ranges above make the two agree,
    // so a request for 25 candidates reports 25.
    bool is_candidate = zuzedazi != 30 && person_status <= 5 && now - assigned > 48 * kHour;
    if (is_candidate) {
      ++candidates;
      if (uncontacted(events, now)) ++overdue;
    }
  }
  // `persons` is moved from here, which is why the summary uses `total` for the number of persons.
  mission.people_body = json{{"persons", std::move(persons)}}.dump();
  mission.summary = json{{"missionId", options.mission_id}, {"persons", total},       {"zones", options.zones},
                         {"candidates", candidates},        {"uncontacted", overdue}, {"unassigned", unassigned}};
  return mission;
}

Mission mission_from_fixture(const nlohmann::json& fixture, std::uint64_t default_mission_id) {
  if (!fixture.is_object()) throw std::invalid_argument("the mission fixture must be a JSON object");
  Mission mission;
  mission.mission_id = default_mission_id;
  if (fixture.contains("missionId")) {
    const auto& id = fixture["missionId"];
    // Refuses -1, 7.0 and "7" alike.
    if (!id.is_number_unsigned()) throw std::invalid_argument("missionId must be an unsigned integer");
    mission.mission_id = id.get<std::uint64_t>();
  }
  std::size_t count = 0;
  if (fixture.contains("peopleResponse")) {
    // Served as given, whatever its JSON type, and preferred when "persons" is there too. The
    // summary then reports 0 persons, as nothing is counted.
    mission.people_body = fixture["peopleResponse"].dump();
  } else if (fixture.contains("persons")) {
    const auto& persons = fixture["persons"];
    // A value that is not an array is still passed on in the body, just counted as 0.
    if (persons.is_array()) count = persons.size();
    mission.people_body = nlohmann::json{{"persons", persons}}.dump();
  } else {
    throw std::invalid_argument("the mission fixture needs \"persons\" or \"peopleResponse\"");
  }
  if (fixture.contains("timelines")) {
    const auto& timelines = fixture["timelines"];
    if (!timelines.is_object()) throw std::invalid_argument("timelines must be an object");
    for (const auto& [guid, body] : timelines.items()) mission.timelines.emplace(guid, body.dump());
  }
  // Holds just these two members, without candidate counts. missionId has to be there, because a
  // later POST /mission reads its default id from the summary.
  mission.summary = json{{"missionId", mission.mission_id}, {"persons", count}};
  return mission;
}

}  // namespace tidewell::sandbox
