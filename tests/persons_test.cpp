#include "domain/persons.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "log_capture.hpp"
#include "lib/error.hpp"
#include "lib/json.hpp"
#include "people.hpp"

namespace tidewell::persons {
namespace {

using nlohmann::json;
using namespace std::chrono;
using testing::read_event;
using testing::read_person;

// A people list body read as a download is: nothing for a refusal.
std::optional<std::vector<Person>> read_list(const std::string& body) {
  std::istringstream in(body);
  return Person::parse_list_stream(in);
}

// Every member the record reads is present here, the optional ones included, so removing or
// changing one isolates its rule.
const char* kGoodPerson = R"({
  "personGuid": "g-1", "firstName": "Ana", "zuzedaziStatusId": 10, "personStatusId": 1,
  "missionId": 42, "zoneId": 7, "zoneName": "North", "districtId": 3, "areaName": "Harbour",
  "zuzedaziAssignedDate": 1700000000000
})";

const char* kGoodEvent = R"({"timelineItemType": "CONTACT", "itemDate": 1700000000000, "eventStatus": true})";

// `base` with `member` set to the JSON text `value`, or removed when `value` is null.
json with(const char* base, const char* member, const char* value) {
  json j = json::parse(base);
  if (value)
    j[member] = json::parse(value);
  else
    j.erase(member);
  return j;
}

struct Case {
  const char* member;
  const char* value;  // nullptr: member absent
  bool reads;
};

TEST(PersonRecord, EachRule) {
  const Case cases[] = {
      {"extra", R"({"any":[1,null]})", true},
      {"personGuid", nullptr, false},
      {"personGuid", "null", false},
      {"firstName", "5", false},
      {"firstName", "null", false},
      {"firstName", R"("")", true},
      {"zuzedaziStatusId", "30", true},
      {"zuzedaziStatusId", "15", false},
      {"zuzedaziStatusId", "266", false},  // 266 mod 256 would be 10
      {"zuzedaziStatusId", "10.0", false},
      {"personStatusId", "201", true},
      {"personStatusId", "4", true},
      {"personStatusId", "5", false},
      {"personStatusId", "0", false},
      {"personStatusId", nullptr, false},
      {"missionId", "18446744073709551615", true},
      {"missionId", "-1", false},
      {"missionId", "42.0", false},
      {"missionId", R"("42")", false},
      {"districtId", "-1", false},
      {"districtId", "null", true},
      {"zoneId", R"("7")", false},
      {"zoneName", "7", false},
      {"areaName", "false", false},
      {"zuzedaziAssignedDate", "1.7e12", false},
      {"zuzedaziAssignedDate", R"("1700000000000")", false},
      {"zuzedaziAssignedDate", "null", false},
      {"zuzedaziAssignedDate", nullptr, false},
      {"zuzedaziAssignedDate", "-1", true},
      {"zuzedaziAssignedDate", "9223372036854", true},   // the last whole millisecond
      {"zuzedaziAssignedDate", "9223372036855", false},  // beyond the clock's range
      {"zuzedaziAssignedDate", "-9223372036855", false},
  };
  testing::LogCapture capture("warn");
  for (const Case& c : cases) {
    json element = with(kGoodPerson, c.member, c.value);
    EXPECT_EQ(read_person(element).has_value(), c.reads) << c.member << " = " << (c.value ? c.value : "absent");
  }
  EXPECT_EQ(read_person(json::array()), std::nullopt);
}

TEST(PersonRecord, FieldValues) {
  Person p = read_person(json::parse(kGoodPerson)).value();
  EXPECT_EQ(p.personGuid, "g-1");
  EXPECT_EQ(p.firstName, "Ana");
  EXPECT_EQ(p.zuzedaziStatusId, ZuzedaziStatus::Code10);
  EXPECT_EQ(p.personStatusId, PersonStatus::Code1);
  EXPECT_EQ(p.missionId, 42u);
  EXPECT_EQ(p.zoneId, 7u);
  EXPECT_EQ(p.zoneName, "North");
  EXPECT_EQ(p.districtId, 3u);
  EXPECT_EQ(p.areaName, "Harbour");
  EXPECT_EQ(p.zuzedaziAssignedDate, sys_days{2023y / 11 / 14} + 22h + 13min + 20s);

  Person unzoned = read_person(with(R"({"personGuid":"g","firstName":"B","zuzedaziStatusId":20,
      "personStatusId":6,"missionId":1,"zoneId":null,"zuzedaziAssignedDate":-1})",
                                    "x", "0"))
                       .value();
  EXPECT_EQ(unzoned.zoneId, std::nullopt);
  EXPECT_EQ(unzoned.zoneName, std::nullopt);
  EXPECT_EQ(unzoned.districtId, std::nullopt);
  EXPECT_EQ(unzoned.areaName, std::nullopt);
  // -1 ms is the last millisecond of 1969.
  EXPECT_EQ(unzoned.zuzedaziAssignedDate, sys_days{1969y / 12 / 31} + 23h + 59min + 59s + 999ms);

  Person nameless = read_person(with(kGoodPerson, "zoneName", "null")).value();
  EXPECT_EQ(nameless.zoneId, 7u);
  EXPECT_EQ(nameless.zoneName, std::nullopt);
}

TEST(TimelineEventRecord, EachRule) {
  const Case cases[] = {
      {"extra", "[]", true},
      {"timelineItemType", R"("contact")", false},
      {"timelineItemType", R"("PHONE_CALL")", false},
      {"timelineItemType", "1", false},
      {"timelineItemType", nullptr, false},
      {"itemDate", nullptr, false},
      {"itemDate", "1e3", false},
      {"itemDate", "-5", true},
      {"eventStatus", R"("true")", false},
      {"eventStatus", "1", false},
      {"eventStatus", "null", true},
      {"eventStatus", nullptr, true},
  };
  testing::LogCapture capture("warn");
  for (const Case& c : cases) {
    json element = with(kGoodEvent, c.member, c.value);
    EXPECT_EQ(read_event(element).has_value(), c.reads) << c.member << " = " << (c.value ? c.value : "absent");
  }

  EXPECT_EQ(read_event(json::parse(kGoodEvent)),
            (TimelineEvent{TimelineItemType::CONTACT, Instant{1700000000000ms}, true}));
  EXPECT_EQ(read_event(with(kGoodEvent, "eventStatus", nullptr)).value().eventStatus, std::nullopt);

  const char* names[] = {"STOPPED_TEACHING", "CONTACT",           "TEACHING",          "NEW_ZUZEDAZI",
                         "PERSON_CREATE",    "PERSON_OFFER_ITEM", "SACRAMENT",         "TEACHING_RESET",
                         "PERSON_PLN_NOTE",  "PERSON_TASK",       "EMAIL_SUBSCRIPTION"};
  for (int i = 0; i < 11; ++i) {
    std::string quoted = std::string("\"") + names[i] + "\"";
    TimelineEvent e = read_event(with(kGoodEvent, "timelineItemType", quoted.c_str())).value();
    EXPECT_EQ(e.timelineItemType, static_cast<TimelineItemType>(i)) << names[i];
    EXPECT_EQ(name(e.timelineItemType), names[i]);
  }
}

TEST(ListReaders, WrongShapesGiveNoListSilently) {
  testing::LogCapture capture("warn");
  for (const char* response :
       {"{}", R"({"persons":null})", R"({"persons":"x"})", R"({"persons":{}})", R"([{"persons":[]}])", "5", "null"}) {
    EXPECT_EQ(read_list(response), std::nullopt) << response;
  }
  EXPECT_EQ(read_list(R"({"persons":[]})"), std::vector<Person>{});
  for (const char* response : {R"({"events":[]})", "\"x\"", "null"}) {
    EXPECT_EQ(TimelineEvent::parse_list_text(response), std::nullopt) << response;
  }
  EXPECT_EQ(TimelineEvent::parse_list_text("[]"), std::vector<TimelineEvent>{});
  EXPECT_EQ(capture.text(), "");
}

TEST(ListReaders, BadElementIsLoggedAndTheRestKept) {
  testing::LogCapture capture("warn");
  const std::string response = std::string(R"({"other":1,"persons":[)") + kGoodPerson +
                               R"(,{"personGuid":"g\"2","firstName":"Bo","zuzedaziStatusId":15,"tags":[true,null]},)" +
                               with(kGoodPerson, "personGuid", R"("g-3")").dump() + "]}";
  std::vector<Person> persons = read_list(response).value();
  ASSERT_EQ(persons.size(), 2u);
  EXPECT_EQ(persons[0].personGuid, "g-1");
  EXPECT_EQ(persons[1].personGuid, "g-3");
  EXPECT_NE(
      capture.text().find("WARN  tidewell::persons] Unable to parse person: Object {\"firstName\": String(\"Bo\"), "
                          "\"personGuid\": String(\"g\\\"2\"), \"zuzedaziStatusId\": Number(15), ..}\n"),
      std::string::npos)
      << capture.text();

  std::vector<TimelineEvent> events =
      TimelineEvent::parse_list_text(std::string("[") + kGoodEvent +
                                     R"(,{"timelineItemType":"contact","itemDate":1},7,)" + kGoodEvent + "]")
          .value();
  EXPECT_EQ(events.size(), 2u);
  EXPECT_NE(capture.text().find("WARN  tidewell::persons] Unable to parse timeline event: Object "
                                "{\"itemDate\": Number(1), \"timelineItemType\": String(\"contact\")}\n"),
            std::string::npos)
      << capture.text();
  EXPECT_NE(capture.text().find("] Unable to parse timeline event: Number(7)\n"), std::string::npos);
}

// Of many bad elements in one body, the first few are logged and one line counts the rest, so
// that a body of bad elements costs a few log lines, not one per element. Each body counts
// afresh; a list given again in the same body counts on.
TEST(ListReaders, BadElementsOfABodyAreLoggedAsTheFirstFewAndACount) {
  const std::string person = R"({"personGuid":"g-x","firstName":"Bo","zuzedaziStatusId":15})";
  const std::string person_line =
      R"(Unable to parse person: Object {"firstName": String("Bo"), "personGuid": String("g-x"), "zuzedaziStatusId": Number(15)})";
  const std::string event_line = "Unable to parse timeline event: Number(7)";
  auto repeated = [](const std::string& element, std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += element + ",";
    return text;
  };
  auto people = [&](std::size_t n) { return "{\"persons\":[" + repeated(person, n) + kGoodPerson + "]}"; };
  auto timeline = [&](std::size_t n) { return "[" + repeated("7", n) + kGoodEvent + "]"; };
  // The lines of one body of `n` bad elements whose first is logged as `line`.
  auto expected = [](const std::string& line, std::string_view plural, std::size_t n) {
    std::vector<std::string> lines(std::min(n, kBadElementsShown), line);
    if (n > kBadElementsShown)
      lines.push_back("Unable to parse " + std::to_string(n - kBadElementsShown) + " more " + std::string(plural) +
                      " (" + std::to_string(n) + " in all, the first " + std::to_string(kBadElementsShown) + " shown)");
    return lines;
  };
  for (std::size_t n : {std::size_t{1}, kBadElementsShown, kBadElementsShown + 1, std::size_t{1000}}) {
    SCOPED_TRACE(n);
    testing::LogCapture capture("warn");
    EXPECT_EQ(read_list(people(n)).value().size(), 1u);
    EXPECT_EQ(capture.messages("tidewell::persons"), expected(person_line, "persons", n));
    capture.clear();
    EXPECT_EQ(TimelineEvent::parse_list_text(timeline(n)).value().size(), 1u);
    EXPECT_EQ(capture.messages("tidewell::persons"), expected(event_line, "timeline events", n));
    capture.clear();
    // The next body starts counting again.
    EXPECT_EQ(TimelineEvent::parse_list_text(timeline(n)).value().size(), 1u);
    EXPECT_EQ(capture.messages("tidewell::persons"), expected(event_line, "timeline events", n));
  }
  {
    testing::LogCapture capture("warn");
    const std::string twice = "{\"persons\":[" + repeated(person, 4) + kGoodPerson + "],\"persons\":[" +
                              repeated(person, 4) + kGoodPerson + "]}";
    EXPECT_EQ(read_list(twice).value().size(), 1u);
    EXPECT_EQ(capture.messages("tidewell::persons"), expected(person_line, "persons", 8));
  }
  {
    // A body that turns out not to be JSON still has its count.
    testing::LogCapture capture("warn");
    EXPECT_THROW(TimelineEvent::parse_list_text("[" + repeated("7", 9)), Error);
    EXPECT_EQ(capture.messages("tidewell::persons"), expected(event_line, "timeline events", 9));
  }
}

// An element nested deeper than json::kMaxDepth is a bad element and costs only itself; what is
// shown of it is what the record reads.
TEST(ListReaders, AnElementNestedTooDeepIsABadElement) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string people = std::string("{\"persons\":[") + R"({"personGuid":"g-deep","firstName":"D","extra":)" +
                             deep + "}," + kGoodPerson + "]}";
  const std::string timeline = std::string("[") + kGoodEvent + "," + deep + "," + kGoodEvent + "]";
  const std::string person_warning =
      "] Unable to parse person: Object {\"firstName\": String(\"D\"), \"personGuid\": String(\"g-deep\"), ..}\n";
  const std::string event_warning = "] Unable to parse timeline event: Array [..]\n";
  {
    testing::LogCapture capture("warn");
    std::istringstream in(people);
    std::optional<std::vector<Person>> persons = Person::parse_list_stream(in);
    ASSERT_TRUE(persons.has_value());
    ASSERT_EQ(persons->size(), 1u);
    EXPECT_EQ((*persons)[0].personGuid, "g-1");
    EXPECT_NE(capture.text().find(person_warning), std::string::npos) << capture.text();
  }
  {
    testing::LogCapture capture("warn");
    std::optional<std::vector<TimelineEvent>> events = TimelineEvent::parse_list_text(timeline);
    ASSERT_TRUE(events.has_value());
    EXPECT_EQ(events->size(), 2u);
    EXPECT_NE(capture.text().find(event_warning), std::string::npos) << capture.text();
  }
  // Outside the elements, such nesting leaves the whole text unread.
  std::istringstream in("{\"other\":" + deep + ",\"persons\":[" + kGoodPerson + "]}");
  try {
    (void)Person::parse_list_stream(in);
    ADD_FAILURE() << "a body too deep outside its list was read";
  } catch (const Error& e) {
    EXPECT_EQ(e.display(), "The text cannot be read as JSON\n\nCaused by:\n    the JSON nests deeper than 64 levels");
  }
}

// Three outcomes are kept apart: an empty array is an empty list, valid JSON that is not an array
// is nullopt, and text that is not JSON throws. A caller that treated nullopt as empty would lose
// the refusal.
TEST(TimelineListText, TellsARefusalFromAnEmptyTimeline) {
  EXPECT_EQ(TimelineEvent::parse_list_text("[]"), std::vector<TimelineEvent>{});
  EXPECT_EQ(TimelineEvent::parse_list_text(R"({"message":"expired"})"), std::nullopt);
  EXPECT_EQ(TimelineEvent::parse_list_text(std::string("[") + kGoodEvent + "]"),
            (std::vector<TimelineEvent>{{TimelineItemType::CONTACT, Instant{1700000000000ms}, true}}));
  EXPECT_THROW(TimelineEvent::parse_list_text("[1"), Error);
}

TEST(CacheForm, ExactTextAndRoundTrip) {
  Person full = read_person(json::parse(kGoodPerson)).value();
  EXPECT_EQ(full.to_json().dump(),
            R"({"areaName":"Harbour","districtId":3,"firstName":"Ana","missionId":42,"personGuid":"g-1",)"
            R"("personStatusId":1,"zoneId":7,"zoneName":"North","zuzedaziAssignedDate":1700000000000,)"
            R"("zuzedaziStatusId":10})");

  Person sparse{"g-2",        "Bé \"Q\"",   ZuzedaziStatus::Code30, PersonStatus::Code201, UINT64_MAX,
                std::nullopt, std::nullopt, std::nullopt,           std::nullopt,          Instant{-86400001ms}};
  EXPECT_EQ(sparse.to_json().dump(),
            R"({"areaName":null,"districtId":null,"firstName":"Bé \"Q\"","missionId":18446744073709551615,)"
            R"("personGuid":"g-2","personStatusId":201,"zoneId":null,"zoneName":null,)"
            R"("zuzedaziAssignedDate":-86400001,"zuzedaziStatusId":30})");

  // The cache file is an object with the persons array, read back like a download.
  json cache = {{"persons", json::array({full.to_json(), sparse.to_json()})}};
  std::vector<Person> back = read_list(cache.dump()).value();
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0], full);
  EXPECT_EQ(back[1], sparse);
}

// What the streaming reader takes of a people list, whatever the shape: the list of the
// document's last "persons" member when that is an array (nothing otherwise), each element
// that is not a person logged and left out.
TEST(ListReaders, PeopleListOfEveryShape) {
  const std::string good = kGoodPerson;
  const std::string other = with(kGoodPerson, "personGuid", R"("g-2")").dump();
  const std::string bad = R"({"personGuid":"g-x","firstName":"Bo","zuzedaziStatusId":15,"tags":[true,{"a":null}]})";
  struct Case {
    std::string document;
    std::optional<std::vector<std::string>> guids;  // nothing: no list
    std::vector<std::string> warnings;              // the bad elements as logged
  };
  const Case cases[] = {
      {"{\"persons\":[" + good + "," + bad + ",7,[1]," + other + "]}",
       std::vector<std::string>{"g-1", "g-2"},
       {R"(Object {"firstName": String("Bo"), "personGuid": String("g-x"), "zuzedaziStatusId": Number(15), ..})",
        "Number(7)", "Array [..]"}},
      {" { \"before\" : {\"persons\":[" + other + "]}, \"persons\" : [ " + good + " ] , \"after\":[[" + other + "]] } ",
       std::vector<std::string>{"g-1"},
       {}},
      // The later member wins.
      {"{\"persons\":[" + good + "],\"persons\":[" + other + "]}", std::vector<std::string>{"g-2"}, {}},
      {"{\"persons\":[" + good + "],\"persons\":{}}", std::nullopt, {}},
      {"{\"persons\":[" + good + "],\"persons\":null}", std::nullopt, {}},
      {"[{\"persons\":[" + good + "]}]", std::nullopt, {}},
      {"{}", std::nullopt, {}},
      {"{\"persons\":[]}", std::vector<std::string>{}, {}},
      {"{\"persons\":\"x\"}", std::nullopt, {}},
      {"5", std::nullopt, {}},
      {"null", std::nullopt, {}},
      {"{\"persons\":[{\"persons\":[" + good + "]}," + other + "]}", std::vector<std::string>{"g-2"}, {"Object {..}"}},
  };
  for (const Case& c : cases) {
    testing::LogCapture capture("warn");
    std::optional<std::vector<Person>> read = read_list(c.document);
    std::optional<std::vector<std::string>> guids;
    if (read) {
      guids.emplace();
      for (const Person& p : *read) guids->push_back(p.personGuid);
    }
    EXPECT_EQ(guids, c.guids) << c.document;
    // Log lines carry their time; compare the messages.
    std::string logged;
    for (std::size_t at = 0; (at = capture.text().find("] ", at)) != std::string::npos; at += 2)
      logged += capture.text().substr(at, capture.text().find('\n', at) - at) + "\n";
    std::string expected;
    for (const std::string& w : c.warnings) expected += "] Unable to parse person: " + w + "\n";
    EXPECT_EQ(logged, expected) << c.document;
  }
}

TEST(ListReaders, InvalidJsonThrowsAnErrorWithTheParsersKindAndOffsetOnly) {
  for (const std::string document :
       {"", "{\"persons\":[", "{\"persons\":[]} x", "{\"persons\":[\"\xff\"]}", "{\"persons\":[\"s3cr3t"}) {
    std::istringstream in(document);
    std::string expected;
    try {
      json parsed = json::parse(document);
      ADD_FAILURE() << "valid: " << parsed.dump();
    } catch (const json::parse_error& e) {
      expected = tidewell::json::reader_error_text(e);
    }
    try {
      (void)Person::parse_list_stream(in);
      ADD_FAILURE() << "no error for " << document;
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "The text is not valid JSON");
      EXPECT_EQ(e.causes(), std::vector<std::string>{expected});
      EXPECT_EQ(e.display().find("last read"), std::string::npos) << e.display();
      EXPECT_EQ(e.display().find("s3cr3t"), std::string::npos) << e.display();
    }
  }
}

}  // namespace
}  // namespace tidewell::persons

namespace tidewell::persons {
namespace {

TEST(PersonListStream, TellsARefusalFromAnEmptyList) {
  struct Case {
    const char* body;
    bool has_list;
  };
  const Case cases[] = {{R"({"persons":[]})", true},    {R"({"error":"expired"})", false},
                        {R"({"persons":null})", false}, {R"([])", false},
                        {R"({"persons":{}})", false},   {R"({"persons":[],"persons":1})", false}};
  for (const Case& c : cases) {
    std::istringstream in(c.body);
    EXPECT_EQ(Person::parse_list_stream(in).has_value(), c.has_list) << c.body;
  }
}

}  // namespace
}  // namespace tidewell::persons
