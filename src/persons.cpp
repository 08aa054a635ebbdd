#include "persons.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "platform/error.hpp"
#include "platform/json.hpp"
#include "platform/log.hpp"

namespace tidewell::persons {
namespace {

using Json = nlohmann::json;

// Instants must stay comparable with the system clock, whose time points count
// nanoseconds in 64 bits (about the years 1678 to 2261).
constexpr std::int64_t kMinMillis =
    std::chrono::ceil<std::chrono::milliseconds>(std::chrono::system_clock::time_point::min())
        .time_since_epoch()
        .count();
constexpr std::int64_t kMaxMillis =
    std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::time_point::max())
        .time_since_epoch()
        .count();

constexpr std::array<std::string_view, 11> kItemTypeNames = {
    "STOPPED_TEACHING", "CONTACT",         "TEACHING",       "NEW_ZUZEDAZI",
    "PERSON_CREATE",    "PERSON_OFFER_ITEM", "SACRAMENT",    "TEACHING_RESET",
    "PERSON_PLN_NOTE",  "PERSON_TASK",     "EMAIL_SUBSCRIPTION"};

Instant read_instant(const Json& object, std::string_view name) {
  std::int64_t millis = json::required_i64(object, name);
  if (millis < kMinMillis || millis > kMaxMillis)
    throw Error(fmt::format("\"{}\" is outside the representable instants: {}", name, millis));
  return Instant{std::chrono::milliseconds{millis}};
}

// Reads a one-byte code that must be one of `valid`.
template <typename Code, std::size_t N>
Code read_code(const Json& object, std::string_view name, const std::array<std::uint8_t, N>& valid) {
  std::uint64_t code = json::required_u64(object, name);
  for (std::uint8_t v : valid)
    if (code == v) return static_cast<Code>(v);
  throw Error(fmt::format("\"{}\" is not a known code: {}", name, code));
}

constexpr std::array<std::uint8_t, 3> kZuzedaziCodes = {10, 20, 30};
constexpr std::array<std::uint8_t, 15> kPersonCodes = {1,  2,  3,  4,  6,  20, 21, 22,
                                                       23, 25, 26, 27, 28, 40, 201};

TimelineItemType read_item_type(const Json& object, std::string_view name) {
  const std::string& text = json::required_string(object, name);
  for (std::size_t i = 0; i < kItemTypeNames.size(); ++i)
    if (text == kItemTypeNames[i]) return static_cast<TimelineItemType>(i);
  throw Error(fmt::format("\"{}\" is not a known kind", name));
}

Json optional_value(const std::optional<std::uint64_t>& v) { return v ? Json(*v) : Json(nullptr); }
Json optional_value(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// Reads each element of `array` with `read`; a failing element is logged with `message`
// and its debug rendering, and left out.
template <typename Record, typename Read>
std::vector<Record> read_each(Json::array_t& array, Read read, std::string_view message) {
  std::vector<Record> records;
  records.reserve(array.size());
  for (const Json& element : array) {
    try {
      records.push_back(read(element));
    } catch (const Error&) {
      auto& logger = log::persons();
      if (logger.should_log(spdlog::level::warn))
        logger.warn("{}{}", message, json::debug_render(element));
    }
  }
  return records;
}

}  // namespace

Person Person::from_json(const nlohmann::json& value) {
  if (!value.is_object()) throw Error("a person must be a JSON object");
  return Person{
      json::required_string(value, "personGuid"),
      json::required_string(value, "firstName"),
      read_code<ZuzedaziStatus>(value, "zuzedaziStatusId", kZuzedaziCodes),
      read_code<PersonStatus>(value, "personStatusId", kPersonCodes),
      json::required_u64(value, "missionId"),
      json::optional_u64(value, "zoneId"),
      json::optional_string(value, "zoneName"),
      json::optional_u64(value, "districtId"),
      json::optional_string(value, "areaName"),
      read_instant(value, "zuzedaziAssignedDate"),
  };
}

std::vector<Person> Person::parse_lossy(nlohmann::json value) {
  if (!value.is_object()) return {};
  auto it = value.find("persons");
  if (it == value.end() || !it->is_array()) return {};
  Json persons = std::move(*it);
  return read_each<Person>(persons.get_ref<Json::array_t&>(), Person::from_json,
                           "Unable to parse person: ");
}

nlohmann::json Person::to_json() const {
  // The object keeps its members ordered by name, which gives the cache form's order.
  Json out = Json::object();
  out["areaName"] = optional_value(areaName);
  out["districtId"] = optional_value(districtId);
  out["firstName"] = firstName;
  out["missionId"] = missionId;
  out["personGuid"] = personGuid;
  out["personStatusId"] = static_cast<std::uint8_t>(personStatusId);
  out["zoneId"] = optional_value(zoneId);
  out["zoneName"] = optional_value(zoneName);
  out["zuzedaziAssignedDate"] =
      static_cast<std::int64_t>(zuzedaziAssignedDate.time_since_epoch().count());
  out["zuzedaziStatusId"] = static_cast<std::uint8_t>(zuzedaziStatusId);
  return out;
}

TimelineEvent TimelineEvent::from_json(const nlohmann::json& value) {
  if (!value.is_object()) throw Error("a timeline event must be a JSON object");
  return TimelineEvent{
      read_item_type(value, "timelineItemType"),
      read_instant(value, "itemDate"),
      json::optional_bool(value, "eventStatus"),
  };
}

std::vector<TimelineEvent> TimelineEvent::parse_lossy(nlohmann::json value) {
  if (!value.is_array()) return {};
  return read_each<TimelineEvent>(value.get_ref<Json::array_t&>(), TimelineEvent::from_json,
                                  "Unable to parse timeline event: ");
}

std::string_view name(TimelineItemType type) {
  return kItemTypeNames[static_cast<std::size_t>(type)];
}

}  // namespace tidewell::persons
