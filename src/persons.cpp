#include "persons.hpp"


#include <array>
#include <istream>
#include <nlohmann/json.hpp>
#include <string_view>

#include "log_targets.hpp"
#include "platform/error.hpp"
#include "platform/json.hpp"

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
constexpr std::array<std::uint8_t, 15> kPersonCodes = {1,  2,  3,  4,  6,  20, 21, 22,
                                                       23, 25, 26, 27, 28, 40, 201};

// One record of each kind by the record rules; `m` holds the fault when there is one.
Person read_person(json::Members& m) {
  return Person{m.string("personGuid"),
                m.string("firstName"),
                read_code<ZuzedaziStatus>(m, "zuzedaziStatusId", kZuzedaziCodes, "one of the codes 10, 20 and 30"),
                read_code<PersonStatus>(m, "personStatusId", kPersonCodes,
                                        "one of the codes 1-4, 6, 20-23, 25-28, 40 and 201"),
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

// The record of `value`, or nothing when it breaks a record rule.
template <typename Record>
std::optional<Record> read_record(const Json& value, Record (*read)(json::Members&), std::string_view what) {
  json::Members m(value, what);
  Record record = read(m);
  if (!m.ok()) return std::nullopt;
  return record;
}

std::optional<Person> person_of(const Json& value) { return read_record(value, read_person, "a person"); }
std::optional<TimelineEvent> event_of(const Json& value) {
  return read_record(value, read_event, "a timeline event");
}

Json optional_value(const std::optional<std::uint64_t>& v) { return v ? Json(*v) : Json(nullptr); }
Json optional_value(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

void warn_unreadable(std::string_view message, const Json& element) {
  auto& logger = log::persons();
  if (logger.should_log(spdlog::level::warn)) logger.warn("{}{}", message, json::debug_render(element));
}

// Reads each element of `array` with `read`; a failing element is logged with `message`
// and its debug rendering, and left out.
template <typename Record, typename Read>
std::vector<Record> read_each(Json::array_t& array, Read read, std::string_view message) {
  std::vector<Record> records;
  records.reserve(array.size());
  for (const Json& element : array) {
    if (std::optional<Record> record = read(element))
      records.push_back(std::move(*record));
    else
      warn_unreadable(message, element);
  }
  return records;
}

// The parser's error as a project error: its kind and byte offset, never the text it read.
[[noreturn]] void throw_parse_error(const Json::exception& e) {
  throw Error("The text is not valid JSON", {json::reader_error_text(e)});
}

}  // namespace

Person Person::from_json(const nlohmann::json& value) {
  json::Members m(value, "a person");
  Person person = read_person(m);
  m.check();
  return person;
}

std::vector<Person> Person::parse_lossy(nlohmann::json value) {
  if (!value.is_object()) return {};
  auto it = value.find("persons");
  if (it == value.end() || !it->is_array()) return {};
  Json persons = std::move(*it);
  return read_each<Person>(persons.get_ref<Json::array_t&>(), person_of, "Unable to parse person: ");
}

namespace {

// SAX events of a people-list document. Outside the top-level "persons" array only the
// nesting is tracked; each element of that array is built as a small JSON value and read into
// a Person as soon as it is complete. As with a parsed document, a later "persons" member
// replaces an earlier one, and one that is not an array gives an empty list.
class PersonsSax {
 public:
  explicit PersonsSax(std::vector<Person>& out) : out_(out) {}
  bool has_list() const { return has_list_; }

  bool null() { return scalar(nullptr); }
  bool boolean(bool v) { return scalar(v); }
  bool number_integer(Json::number_integer_t v) { return scalar(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return scalar(v); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return scalar(v); }
  bool string(Json::string_t& v) { return scalar(std::move(v)); }
  bool binary(Json::binary_t& v) { return scalar(Json::binary(std::move(v))); }

  bool start_object(std::size_t) { return start(Json::object()); }
  bool start_array(std::size_t) { return start(Json::array()); }
  bool end_object() { return end(); }
  bool end_array() { return end(); }

  bool key(Json::string_t& k) {
    if (building()) {
      key_ = std::move(k);
    } else if (depth_ == 1 && top_is_object_) {
      persons_key_ = k == "persons";
    }
    return true;
  }

  template <typename Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& ex) {
    throw ex;
  }

 private:
  // Whether the event belongs to an element of the persons array.
  bool building() const { return !stack_.empty() || (in_persons_ && depth_ == 2); }

  // Puts `v` where the element under construction expects its next value.
  Json* add(Json v) {
    if (stack_.empty()) {
      element_ = std::move(v);
      return &element_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    Json& slot = parent[key_];
    slot = std::move(v);
    return &slot;
  }

  // A value at the top level's "persons" member replaces the list read so far.
  void outside_value(bool is_array) {
    if (depth_ == 1 && top_is_object_ && persons_key_) {
      out_.clear();
      in_persons_ = is_array;
      has_list_ = is_array;
    }
    persons_key_ = false;
  }

  template <typename Value>
  bool scalar(Value&& v) {
    if (building()) {
      add(Json(std::forward<Value>(v)));
      if (stack_.empty()) finish();
    } else {
      outside_value(false);
    }
    return true;
  }

  bool start(Json container) {
    if (building()) {
      stack_.push_back(add(std::move(container)));
      return true;
    }
    if (depth_ == 0) top_is_object_ = container.is_object();
    outside_value(container.is_array());
    ++depth_;
    return true;
  }

  bool end() {
    if (!stack_.empty()) {
      stack_.pop_back();
      if (stack_.empty()) finish();
      return true;
    }
    --depth_;
    if (depth_ == 1) in_persons_ = false;
    return true;
  }

  void finish() {
    if (std::optional<Person> person = person_of(element_))
      out_.push_back(std::move(*person));
    else
      warn_unreadable("Unable to parse person: ", element_);
    element_ = nullptr;
  }

  std::vector<Person>& out_;
  bool has_list_ = false;        // the document's "persons" member is an array
  std::size_t depth_ = 0;        // containers open outside the element being built
  bool top_is_object_ = false;
  bool persons_key_ = false;     // the last top-level key read was "persons"
  bool in_persons_ = false;      // inside the top-level "persons" array
  std::vector<Json*> stack_;     // open containers of the element being built
  Json element_;
  std::string key_;
};

}  // namespace

std::vector<Person> Person::parse_lossy_stream(std::istream& in) {
  return parse_list_stream(in).value_or(std::vector<Person>{});
}

std::optional<std::vector<Person>> Person::parse_list_stream(std::istream& in) {
  std::vector<Person> people;
  PersonsSax sax(people);
  try {
    Json::sax_parse(in, &sax);
  } catch (const Json::exception& e) {
    throw_parse_error(e);
  }
  if (!sax.has_list()) return std::nullopt;
  return people;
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
  json::Members m(value, "a timeline event");
  TimelineEvent event = read_event(m);
  m.check();
  return event;
}

std::vector<TimelineEvent> TimelineEvent::parse_lossy(nlohmann::json value) {
  if (!value.is_array()) return {};
  return read_each<TimelineEvent>(value.get_ref<Json::array_t&>(), event_of,
                                  "Unable to parse timeline event: ");
}

std::string_view name(TimelineItemType type) {
  return kItemTypeNames[static_cast<std::size_t>(type)];
}

}  // namespace tidewell::persons
