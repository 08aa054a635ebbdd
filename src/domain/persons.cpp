#include "domain/persons.hpp"

#include <array>
#include <istream>
#include <nlohmann/json.hpp>
#include <string_view>

#include "app/log_targets.hpp"
#include "lib/error.hpp"
#include "lib/json.hpp"
#include "lib/json_read.hpp"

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
    "STOPPED_TEACHING", "CONTACT",        "TEACHING",        "NEW_ZUZEDAZI", "PERSON_CREATE",     "PERSON_OFFER_ITEM",
    "SACRAMENT",        "TEACHING_RESET", "PERSON_PLN_NOTE", "PERSON_TASK",  "EMAIL_SUBSCRIPTION"};

// An instant: an integer count of milliseconds that the clock can represent.
Instant read_instant(json::Members& m, std::string_view name) {
  const Json* value = m.find(name);
  std::int64_t millis = m.i64(name);
  if (m.ok() && (millis < kMinMillis || millis > kMaxMillis))
    m.refuse(name, "milliseconds between the years 1677 and 2262", *value);
  return m.ok() ? Instant{std::chrono::milliseconds{millis}} : Instant{};
}

// A one-byte code that must be one of `valid`.
template <typename Code, std::size_t N>
Code read_code(json::Members& m, std::string_view name, const std::array<std::uint8_t, N>& valid,
               std::string_view expected) {
  const Json* value = m.find(name);
  std::uint64_t n = m.u64(name);
  if (!m.ok()) return Code{};
  for (std::uint8_t v : valid)
    if (n == v) return static_cast<Code>(v);
  m.refuse(name, expected, *value);
  return Code{};
}

TimelineItemType read_item_type(json::Members& m, std::string_view name) {
  const Json* value = m.find(name);
  std::string text = m.string(name);
  if (!m.ok()) return TimelineItemType{};
  for (std::size_t i = 0; i < kItemTypeNames.size(); ++i)
    if (text == kItemTypeNames[i]) return static_cast<TimelineItemType>(i);
  m.refuse(name, "one of the timeline item kinds", *value);
  return TimelineItemType{};
}

constexpr std::array<std::uint8_t, 3> kZuzedaziCodes = {10, 20, 30};
constexpr std::array<std::uint8_t, 15> kPersonCodes = {1, 2, 3, 4, 6, 20, 21, 22, 23, 25, 26, 27, 28, 40, 201};

// One record of each kind by the record rules; `m` holds the fault when there is one.
Person read_person(json::Members& m) {
  return Person{
      m.string("personGuid"),
      m.string("firstName"),
      read_code<ZuzedaziStatus>(m, "zuzedaziStatusId", kZuzedaziCodes, "one of the codes 10, 20 and 30"),
      read_code<PersonStatus>(m, "personStatusId", kPersonCodes, "one of the codes 1-4, 6, 20-23, 25-28, 40 and 201"),
      m.u64("missionId"),
      m.optional_u64("zoneId"),
      m.optional_string("zoneName"),
      m.optional_u64("districtId"),
      m.optional_string("areaName"),
      read_instant(m, "zuzedaziAssignedDate")};
}

TimelineEvent read_event(json::Members& m) {
  return TimelineEvent{read_item_type(m, "timelineItemType"), read_instant(m, "itemDate"),
                       m.optional_bool("eventStatus")};
}

// What a record reader keeps of the text: the members of the record tables, nothing else.
constexpr json::Field kPersonFields[] = {
    {"personGuid", &json::kScalar},       {"firstName", &json::kScalar},
    {"zuzedaziStatusId", &json::kScalar}, {"personStatusId", &json::kScalar},
    {"missionId", &json::kScalar},        {"zoneId", &json::kScalar},
    {"zoneName", &json::kScalar},         {"districtId", &json::kScalar},
    {"areaName", &json::kScalar},         {"zuzedaziAssignedDate", &json::kScalar}};
constexpr json::Shape kPerson = json::Shape::record(kPersonFields);
constexpr json::Shape kPersonList = json::Shape::list(kPerson);
constexpr json::Field kPeopleFields[] = {{"persons", &kPersonList}};
constexpr json::Shape kPeople = json::Shape::record(kPeopleFields);

constexpr json::Field kEventFields[] = {
    {"timelineItemType", &json::kScalar}, {"itemDate", &json::kScalar}, {"eventStatus", &json::kScalar}};
constexpr json::Shape kEvent = json::Shape::record(kEventFields);
constexpr json::Shape kTimeline = json::Shape::list(kEvent);

Json optional_value(const std::optional<std::uint64_t>& v) { return v ? Json(*v) : Json(nullptr); }
Json optional_value(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// Reads each item of a streamed list into a record as it arrives; an item that breaks a record
// rule, or nests too deep, is left out, and the first kBadElementsShown of them are logged with
// `message` and the debug rendering of what was kept of each. A list given again starts over,
// as a parsed document keeps the later member; the count of bad items goes on over the body.
template <typename Record>
class RecordSink : public json::ItemSink {
 public:
  RecordSink(Record (*read)(json::Members&), std::string_view what, std::string_view message, std::string_view plural)
      : read_(read), what_(what), message_(message), plural_(plural) {}

  void begin() override { records_.clear(); }
  void item(Json& item, json::Depth depth) override {
    if (depth == json::Depth::Within) {
      json::Members m(item, what_);
      Record record = read_(m);
      if (m.ok()) {
        records_.push_back(std::move(record));
        return;
      }
    }
    if (++bad_ <= kBadElementsShown) {
      auto& logger = log::persons();
      if (logger.should_log(spdlog::level::warn)) logger.warn("{}{}", message_, json::debug_render(item));
    }
  }
  // Logs the one line that counts the bad items not shown, when there were such. Called once,
  // after the body is read (or found not to be JSON).
  void finish() const {
    if (bad_ <= kBadElementsShown) return;
    log::persons().warn("Unable to parse {} more {} ({} in all, the first {} shown)", bad_ - kBadElementsShown, plural_,
                        bad_, kBadElementsShown);
  }
  std::vector<Record> take() { return std::move(records_); }

 private:
  Record (*read_)(json::Members&);
  std::string_view what_;
  std::string_view message_;
  std::string_view plural_;
  std::vector<Record> records_;
  std::size_t bad_ = 0;
};

RecordSink<Person> person_sink() {
  return RecordSink<Person>(read_person, "a person", "Unable to parse person: ", "persons");
}
RecordSink<TimelineEvent> event_sink() {
  return RecordSink<TimelineEvent>(read_event, "a timeline event",
                                   "Unable to parse timeline event: ", "timeline events");
}

// What `shape` keeps of `input` (a text or a stream), the items of `list` handed to `sink`.
// Throws Error "The text is not valid JSON" (or, for a text that nests too deep outside the
// items, "The text cannot be read as JSON") with the reader's fault, never a byte of the text,
// as its cause.
// The sink's count of bad items is logged however the reading ends.
template <typename Input, typename Record>
Json read_streamed(Input& input, const json::Shape& shape, const json::Shape& list, RecordSink<Record>& sink) {
  try {
    Json kept = json::read(input, shape, {&list, &sink});
    sink.finish();
    return kept;
  } catch (const json::NotJson& e) {
    sink.finish();
    throw Error("The text is not valid JSON", {e.message()});
  } catch (const Error& e) {
    sink.finish();
    throw Error("The text cannot be read as JSON", {e.message()});
  }
}

// Whether a kept people document holds its list: an object whose "persons" is an array.
bool holds_people_list(const Json& kept) {
  const Json* persons = kept.is_object() ? json::find_member(kept, "persons") : nullptr;
  return persons && persons->is_array();
}

}  // namespace

std::optional<std::vector<Person>> Person::parse_list_stream(std::istream& in) {
  RecordSink<Person> sink = person_sink();
  if (!holds_people_list(read_streamed(in, kPeople, kPersonList, sink))) return std::nullopt;
  return sink.take();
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
  out["zuzedaziAssignedDate"] = static_cast<std::int64_t>(zuzedaziAssignedDate.time_since_epoch().count());
  out["zuzedaziStatusId"] = static_cast<std::uint8_t>(zuzedaziStatusId);
  return out;
}

std::optional<std::vector<TimelineEvent>> TimelineEvent::parse_list_text(std::string_view text) {
  RecordSink<TimelineEvent> sink = event_sink();
  if (!read_streamed(text, kTimeline, kTimeline, sink).is_array()) return std::nullopt;
  return sink.take();
}

std::string_view name(TimelineItemType type) { return kItemTypeNames[static_cast<std::size_t>(type)]; }

}  // namespace tidewell::persons
