#include "persons.hpp"

#include <fmt/format.h>

#include <array>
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

// Reads the members of one record without throwing: the first member that fails stops the
// reading and, when `why` is given, says what is wrong. A list of many bad elements then
// costs no exception per element.
class Fields {
 public:
  Fields(const Json& value, std::string_view what, std::string* why) : why_(why) {
    if (!value.is_object()) {
      fail(fmt::format("{} must be a JSON object", what));
      return;
    }
    object_ = &value.get_ref<const Json::object_t&>();
  }
  bool ok() const { return object_ != nullptr; }

  std::string string(std::string_view name) {
    const Json* v = required(name);
    if (v && !v->is_string()) refuse(name, "a string", *v);
    return ok() && v ? v->get_ref<const std::string&>() : std::string();
  }
  std::optional<std::string> optional_string(std::string_view name) {
    const Json* v = optional(name);
    if (!v) return std::nullopt;
    if (!v->is_string()) return refuse(name, "a string", *v), std::nullopt;
    return v->get_ref<const std::string&>();
  }
  std::uint64_t u64(std::string_view name) {
    const Json* v = required(name);
    return v ? to_u64(name, *v) : 0;
  }
  std::optional<std::uint64_t> optional_u64(std::string_view name) {
    const Json* v = optional(name);
    if (!v) return std::nullopt;
    std::uint64_t n = to_u64(name, *v);
    return ok() ? std::optional<std::uint64_t>(n) : std::nullopt;
  }
  std::optional<bool> optional_bool(std::string_view name) {
    const Json* v = optional(name);
    if (!v) return std::nullopt;
    if (!v->is_boolean()) return refuse(name, "a boolean", *v), std::nullopt;
    return v->get<bool>();
  }

  Instant instant(std::string_view name) {
    const Json* v = required(name);
    if (!v) return Instant{};
    std::int64_t millis = 0;
    if (v->type() == Json::value_t::number_integer) {
      millis = v->get<std::int64_t>();
    } else if (v->type() == Json::value_t::number_unsigned &&
               v->get<std::uint64_t>() <= static_cast<std::uint64_t>(kMaxMillis)) {
      millis = static_cast<std::int64_t>(v->get<std::uint64_t>());
    } else {
      refuse(name, "an integer without fraction or exponent", *v);
      return Instant{};
    }
    if (millis < kMinMillis || millis > kMaxMillis) {
      fail(fmt::format("\"{}\" is outside the representable instants: {}", name, millis));
      return Instant{};
    }
    return Instant{std::chrono::milliseconds{millis}};
  }

  // A one-byte code that must be one of `valid`.
  template <typename Code, std::size_t N>
  Code code(std::string_view name, const std::array<std::uint8_t, N>& valid) {
    std::uint64_t n = u64(name);
    if (!ok()) return Code{};
    for (std::uint8_t v : valid)
      if (n == v) return static_cast<Code>(v);
    fail(fmt::format("\"{}\" is not a known code: {}", name, n));
    return Code{};
  }

  TimelineItemType item_type(std::string_view name) {
    const Json* v = required(name);
    if (!v) return TimelineItemType{};
    if (v->is_string()) {
      const std::string& text = v->get_ref<const std::string&>();
      for (std::size_t i = 0; i < kItemTypeNames.size(); ++i)
        if (text == kItemTypeNames[i]) return static_cast<TimelineItemType>(i);
    }
    fail(fmt::format("\"{}\" is not a known kind", name));
    return TimelineItemType{};
  }

 private:
  // The member `name`; nothing when a failure came before, or when it is absent or null (a
  // failure for a required member).
  const Json* find(std::string_view name, bool required) {
    if (!ok()) return nullptr;
    auto it = object_->find(name);
    if (it == object_->end() || it->second.is_null()) {
      if (required) fail(fmt::format("\"{}\" is missing", name));
      return nullptr;
    }
    return &it->second;
  }
  const Json* required(std::string_view name) { return find(name, true); }
  const Json* optional(std::string_view name) { return find(name, false); }

  std::uint64_t to_u64(std::string_view name, const Json& v) {
    if (v.type() == Json::value_t::number_unsigned) return v.get<std::uint64_t>();
    if (v.type() == Json::value_t::number_integer && v.get<std::int64_t>() >= 0)
      return static_cast<std::uint64_t>(v.get<std::int64_t>());
    refuse(name, "an unsigned integer without fraction or exponent", v);
    return 0;
  }

  void refuse(std::string_view name, std::string_view expected, const Json& v) {
    if (why_) fail(fmt::format("\"{}\" must be {}, found {}", name, expected, v.type_name()));
    else fail("");
  }
  void fail(std::string reason) {
    object_ = nullptr;
    if (why_ && why_->empty()) *why_ = std::move(reason);
  }

  const Json::object_t* object_ = nullptr;
  std::string* why_;
};

constexpr std::array<std::uint8_t, 3> kZuzedaziCodes = {10, 20, 30};
constexpr std::array<std::uint8_t, 15> kPersonCodes = {1,  2,  3,  4,  6,  20, 21, 22,
                                                       23, 25, 26, 27, 28, 40, 201};

// One record of each kind, or nothing (with the reason in `why` when given).
std::optional<Person> read_person(const Json& value, std::string* why) {
  Fields f(value, "a person", why);
  Person p{f.string("personGuid"),
           f.string("firstName"),
           f.code<ZuzedaziStatus>("zuzedaziStatusId", kZuzedaziCodes),
           f.code<PersonStatus>("personStatusId", kPersonCodes),
           f.u64("missionId"),
           f.optional_u64("zoneId"),
           f.optional_string("zoneName"),
           f.optional_u64("districtId"),
           f.optional_string("areaName"),
           f.instant("zuzedaziAssignedDate")};
  if (!f.ok()) return std::nullopt;
  return p;
}

std::optional<TimelineEvent> read_event(const Json& value, std::string* why) {
  Fields f(value, "a timeline event", why);
  TimelineEvent e{f.item_type("timelineItemType"), f.instant("itemDate"), f.optional_bool("eventStatus")};
  if (!f.ok()) return std::nullopt;
  return e;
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
    if (std::optional<Record> record = read(element, nullptr))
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
  std::string why;
  std::optional<Person> person = read_person(value, &why);
  if (!person) throw Error(why);
  return std::move(*person);
}

std::vector<Person> Person::parse_lossy(nlohmann::json value) {
  if (!value.is_object()) return {};
  auto it = value.find("persons");
  if (it == value.end() || !it->is_array()) return {};
  Json persons = std::move(*it);
  return read_each<Person>(persons.get_ref<Json::array_t&>(), read_person, "Unable to parse person: ");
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
    if (std::optional<Person> person = read_person(element_, nullptr))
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
  std::string why;
  std::optional<TimelineEvent> event = read_event(value, &why);
  if (!event) throw Error(why);
  return *event;
}

std::vector<TimelineEvent> TimelineEvent::parse_lossy(nlohmann::json value) {
  if (!value.is_array()) return {};
  return read_each<TimelineEvent>(value.get_ref<Json::array_t&>(), read_event,
                                  "Unable to parse timeline event: ");
}

std::string_view name(TimelineItemType type) {
  return kItemTypeNames[static_cast<std::size_t>(type)];
}

}  // namespace tidewell::persons
