/*
 * Checks which referrals count as uncontacted and how average contact times per zone are measured,
 * first rule by rule and then through whole job runs. The rule tests feed tables of dates, codes
 * and timelines to single functions, with values on and just beside the limits. The Jobs tests run
 * generate_report and get_average on FakeService, which answers from its fields, records the
 * requests, and can fail, ask for a stop or deliver results backwards. They share a temporary
 * workspace and a clock held at kNow, so what one run leaves on disk decides what the next run in
 * the same test asks for.
 */
#include "domain/jobs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <stop_token>

#include "store/contact_times.hpp"
#include "log_capture.hpp"
#include "people.hpp"
#include "lib/error.hpp"
#include "sys/cancel.hpp"
#include "temp_dir.hpp"

namespace tidewell::jobs {
namespace {

using namespace std::chrono_literals;
using persons::Instant;
using persons::Person;
using persons::PersonStatus;
using persons::TimelineEvent;
using persons::ZuzedaziStatus;
using Type = persons::TimelineItemType;
using testing::in_zone;
using testing::referral;

// 2024-03-05T12:00:00Z
const clock::Instant kNow = std::chrono::sys_days{std::chrono::year{2024} / 3 / 5} + 12h;
// Person and timeline dates hold whole milliseconds, while the clock's instant can be finer. kNow
// falls on a full hour, so the floor drops nothing and both constants name the same moment.
const Instant kNowMs = std::chrono::floor<std::chrono::milliseconds>(kNow);

// The third field stays empty, so the rules tested with these events are decided by type, date and
// position in the list alone.
TimelineEvent event(Type type, Instant at) { return TimelineEvent{type, at, std::nullopt}; }

TEST(CandidateRule, AssignedStrictlyMoreThan48HoursAgoWithAcceptedCodes) {
  struct Case {
    // Given per row because `assigned` cannot hold less than a millisecond: a fraction past the
    // limit can be set up on this side only.
    clock::Instant now;
    Instant assigned;
    ZuzedaziStatus zuzedazi;
    PersonStatus status;
    bool candidate;
  };
  const auto z20 = ZuzedaziStatus::Code20;
  const auto p1 = PersonStatus::Code1;
  // The limit itself is outside: exactly 48h gives false, one millisecond more gives true. With
  // now at +500us the age is 48h and half a millisecond, which a difference first cut to
  // milliseconds would read as exactly 48h. The INT64_MIN row matters because now minus that date
  // exceeds a signed 64-bit count; a wrapped result would be negative and make the oldest date
  // look like a future one.
  const Case cases[] = {
      {kNow, kNowMs - 48h, z20, p1, false},
      {kNow, kNowMs - 48h - 1ms, z20, p1, true},
      {kNow, kNowMs - 48h + 1min, z20, p1, false},
      {kNow, kNowMs - 48h - 1min, z20, p1, true},
      // Compared at full precision: half a millisecond past the boundary counts.
      {kNow + 500us, kNowMs - 48h, z20, p1, true},
      {kNow, kNowMs + 1h, z20, p1, false},
      {kNow, kNowMs - 72h, ZuzedaziStatus::Code30, p1, false},
      {kNow, kNowMs - 72h, ZuzedaziStatus::Code10, PersonStatus::Code4, true},
      {kNow, kNowMs - 72h, z20, PersonStatus::Code6, false},
      {kNow, kNowMs - 72h, z20, PersonStatus::Code20, false},
      {kNow, kNowMs - 72h, z20, PersonStatus::Code201, false},
      // A far-off date must not wrap around.
      {kNow, Instant(std::chrono::milliseconds(INT64_MIN)), z20, p1, true},
      {kNow, Instant(std::chrono::milliseconds(INT64_MAX)), z20, p1, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_candidate(referral("p", "Name p", c.assigned, c.zuzedazi, c.status), c.now), c.candidate)
        << (kNowMs - c.assigned).count() << "ms, codes " << int(c.zuzedazi) << "/" << int(c.status);
  }
}

// The list is scanned from the front and the first contact, teaching or new referral settles the
// answer; other kinds are passed over. A new referral means uncontacted, a contact or teaching
// means uncontacted if it is more than 48h old, and a list with none of the three counts as
// uncontacted.
TEST(ContactRule, FirstContactTeachingOrNewReferralDecides) {
  struct Case {
    const char* name;
    std::vector<TimelineEvent> timeline;
    bool uncontacted;
  };
  // Position decides, not date: in the first row the contact is one hour old, yet the 50h old
  // referral stands before it and wins. The 48h limit is strict here as well, so a contact exactly
  // 48h old still counts as recent, and one dated in the future does too.
  const Case cases[] = {
      {"new referral before a recent contact",
       {event(Type::SACRAMENT, kNowMs), event(Type::NEW_ZUZEDAZI, kNowMs - 50h), event(Type::CONTACT, kNowMs - 1h)},
       true},
      {"teaching 47h ago", {event(Type::PERSON_TASK, kNowMs - 1h), event(Type::TEACHING, kNowMs - 47h)}, false},
      {"contact 49h ago, then a new referral",
       {event(Type::CONTACT, kNowMs - 49h), event(Type::NEW_ZUZEDAZI, kNowMs)},
       true},
      {"contact exactly 48h ago", {event(Type::CONTACT, kNowMs - 48h)}, false},
      {"contact 48h and a minute ago", {event(Type::CONTACT, kNowMs - 48h - 1min)}, true},
      {"contact in the future", {event(Type::CONTACT, kNowMs + 5h)}, false},
      {"only other kinds", {event(Type::SACRAMENT, kNowMs), event(Type::PERSON_TASK, kNowMs)}, true},
      {"empty timeline", {}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_uncontacted(c.timeline, kNow), c.uncontacted) << c.name;
}

// The accepted codes differ from those of is_candidate: Code30 is selected here and refused there,
// while Code10 is the other way round. A change to one rule must not be carried over to the other.
TEST(AverageSelection, AssignedStrictlyLessThan42DaysAgoWithAcceptedCodes) {
  struct Case {
    Instant assigned;
    ZuzedaziStatus zuzedazi;
    PersonStatus status;
    bool selected;
  };
  const auto z20 = ZuzedaziStatus::Code20;
  const auto p2 = PersonStatus::Code2;
  // An age of exactly 42 days is out and one minute less is in. A future date has a negative age
  // and is therefore selected, which is also why INT64_MAX gives true while INT64_MIN, the oldest
  // date possible, gives false.
  const Case cases[] = {
      {kNowMs - std::chrono::days(42), z20, p2, false},
      {kNowMs - std::chrono::days(42) + 1min, z20, p2, true},
      {kNowMs - std::chrono::days(42) - 1min, z20, p2, false},
      {kNowMs + 24h, z20, p2, true},
      {kNowMs - 1h, ZuzedaziStatus::Code10, p2, false},
      {kNowMs - 1h, ZuzedaziStatus::Code30, p2, true},
      {kNowMs - 1h, z20, PersonStatus::Code6, false},
      // A far-off date must not wrap around.
      {Instant(std::chrono::milliseconds(INT64_MIN)), z20, p2, false},
      {Instant(std::chrono::milliseconds(INT64_MAX)), z20, p2, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_selected_for_average(referral("p", "Name p", c.assigned, c.zuzedazi, c.status), kNow), c.selected)
        << (kNowMs - c.assigned).count() << "ms, codes " << int(c.zuzedazi) << "/" << int(c.status);
  }
}

// Timelines list the newest event first, so the walk goes from the back to the front. A new
// assignment discards what was found before it, and the first contact or teaching after it gives
// the time. With assignment 12:00, contact 12:30 and reassignment 14:00, the 30 minutes are
// dropped and nothing follows, so there is no result.
TEST(ContactTime, WalksTheReversedTimelineFromTheLastAssignment) {
  // contact_minutes takes no clock, so any date would do here; only the distance between the
  // events matters.
  const Instant noon = std::chrono::sys_days{std::chrono::year{2024} / 3 / 1} + 12h;
  struct Case {
    const char* name;
    std::vector<TimelineEvent> timeline;
    // Empty means there is no contact time, which is different from 0: a contact after 59.999
    // seconds is a measured time of 0 minutes.
    std::optional<std::uint64_t> minutes;
  };
  // Minutes are cut, not rounded: 90 seconds give 1. The widest span is 18446744073709551615 ms,
  // and divided by 60000 that is 307445734561825 with 51615 ms left over. It does not fit a signed
  // 64-bit difference, so the order of the two dates has to be settled apart from the sign of
  // their difference.
  const Case cases[] = {
      {"contact 12:30 after assignment 12:00",
       {event(Type::CONTACT, noon + 30min), event(Type::NEW_ZUZEDAZI, noon)},
       30},
      {"reassigned at 14:00 after the contact",
       {event(Type::NEW_ZUZEDAZI, noon + 2h), event(Type::CONTACT, noon + 30min), event(Type::NEW_ZUZEDAZI, noon)},
       std::nullopt},
      {"first contact after the assignment counts",
       {event(Type::TEACHING, noon + 5h), event(Type::SACRAMENT, noon + 4h), event(Type::CONTACT, noon + 2h),
        event(Type::NEW_ZUZEDAZI, noon)},
       120},
      {"59 seconds", {event(Type::CONTACT, noon + 59s + 999ms), event(Type::NEW_ZUZEDAZI, noon)}, 0},
      {"90 seconds", {event(Type::TEACHING, noon + 90s), event(Type::NEW_ZUZEDAZI, noon)}, 1},
      {"contact before assignment",
       {event(Type::NEW_ZUZEDAZI, noon), event(Type::CONTACT, noon + 30min)},
       std::nullopt},
      {"dated before its assignment",
       {event(Type::CONTACT, noon - 1min), event(Type::NEW_ZUZEDAZI, noon)},
       std::nullopt},
      {"no assignment", {event(Type::CONTACT, noon)}, std::nullopt},
      // The widest span there is, 2^64 - 1 ms, neither wraps nor reads as negative.
      {"from the earliest to the latest instant",
       {event(Type::CONTACT, Instant(std::chrono::milliseconds(INT64_MAX))),
        event(Type::NEW_ZUZEDAZI, Instant(std::chrono::milliseconds(INT64_MIN)))},
       307445734561825},
      {"from the latest to the earliest instant",
       {event(Type::CONTACT, Instant(std::chrono::milliseconds(INT64_MIN))),
        event(Type::NEW_ZUZEDAZI, Instant(std::chrono::milliseconds(INT64_MAX)))},
       std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(contact_minutes(c.timeline), c.minutes) << c.name;
}

TEST(ZoneAverages, IntegerMeanPerZone) {
  // A gives 32 / 3 = 10. The sums of C and D do not fit 64 bits: D adds up to twice UINT64_MAX,
  // and since UINT64_MAX is divisible by 3, its mean is exactly UINT64_MAX / 3 * 2. E has no
  // values, so it is left out of the result instead of being divided by zero or reported as 0.
  auto averages = zone_averages({{"A", {10, 11, 11}},
                                 {"B", {7}},
                                 {"C", {UINT64_MAX, UINT64_MAX}},
                                 {"D", {UINT64_MAX, UINT64_MAX - 1, 1}},
                                 {"E", {}}});
  EXPECT_EQ(averages, (std::unordered_map<std::string, std::uint64_t>{
                          {"A", 10}, {"B", 7}, {"C", UINT64_MAX}, {"D", UINT64_MAX / 3 * 2}}));
}

// A service with fixed answers that records which timelines were asked for.
class FakeService : public Service {
 public:
  // Handed to the job whole and unfiltered, so leaving out those who do not match the rules is the
  // job's own work.
  std::vector<Person> people;
  std::map<std::string, std::vector<TimelineEvent>> timelines;
  std::optional<std::string> fail_at;
  bool fail_list = false;
  // When set, every timeline asked for together is handed over only after all were fetched,
  // last first: the order of arrival of several requests in flight at its most unlike the
  // list's.
  bool reverse_arrival = false;
  // Holds the guids in the order of asking, with repeats, and including the request that then
  // fails or triggers the stop. It grows across runs until a test clears it.
  std::vector<std::string> requested;
  // The people-list cache file named to the job (kept progress is tied to it).
  std::optional<std::string> source;
  // When the timeline of `stop_at` is asked for, `stop` is requested while it is out.
  std::optional<std::string> stop_at;
  // Copies of a stop_source share one stop state, so a copied FakeService is still tied to the
  // original's stop until it is given a new source.
  std::stop_source stop;

  std::optional<std::string> people_list_source() const override { return source; }

  std::vector<Person> get_cached_people_list() override {
    if (fail_list) throw Error("people list failed");
    return people;
  }
  // The request is recorded before it can fail, so a failing guid shows up in `requested`. An
  // unset fail_at or stop_at equals no guid. A stop does not hold back the answer, which lets
  // tests check that the job ignores it. A person without an entry gets an empty timeline.
  std::vector<TimelineEvent> get_person_timeline(const Person& p) override {
    requested.push_back(p.personGuid);
    if (fail_at == p.personGuid) throw Error("Max tries exceeded");
    if (stop_at == p.personGuid) stop.request_stop();
    return timelines[p.personGuid];
  }
  // The index given to the sink is the position in `asked`, which is how the job can match a
  // result that arrives out of turn. When reversing, fetching still goes in list order, so
  // `requested` is the same either way, and a failure while fetching means nothing at all is
  // handed over.
  void get_person_timelines(const std::vector<const Person*>& asked, const TimelineSink& sink) override {
    if (!reverse_arrival) return Service::get_person_timelines(asked, sink);
    std::vector<std::vector<TimelineEvent>> fetched;
    for (const Person* p : asked) fetched.push_back(get_person_timeline(*p));
    // The index is unsigned, so it is tested and then lowered in the condition: with three results
    // the body sees 2, 1, 0 and the loop ends without a check for below zero.
    for (std::size_t i = fetched.size(); i-- > 0;) sink(i, std::move(fetched[i]));
  }
};

class Jobs : public ::testing::Test {
 protected:
  // Must be declared before work_, which is opened on its path: members are built in order of
  // declaration and destroyed in reverse.
  testing::TempDir dir_;
  workspace::Workspace work_ = workspace::Workspace::open(dir_.path());
  clock::FixedClock clock_{kNow};
  const progress::Options quiet_{progress::Draw::Never, nullptr, nullptr};
  // The day in the name is that of kNow, so it has to change together with that constant.
  const std::string today_ = "reports/2024-03-05.json";
};

TEST_F(Jobs, GenerateReportAsksOnlyForCandidatesAndSavesTheUncontacted) {
  FakeService service;
  const Instant old = kNowMs - 48h - 1min;
  service.people = {
      in_zone(referral("a", "Name a", old), 7, "Zone A", "Area 1"),
      in_zone(referral("b", "Name b", old), 7, "Zone A", "Area 1"),  // contacted 47h ago
      referral("c", "Name c", kNowMs - 48h + 1min),                  // too recent
      referral("d", "Name d", old, ZuzedaziStatus::Code30),
      referral("e", "Name e", old, ZuzedaziStatus::Code20, PersonStatus::Code6),
      referral("f", "Name f", old),  // no zone: unassigned
      in_zone(referral("g", "Name g", old), 9, std::nullopt),
  };
  // The contact of "a" is 49h old and no longer counts, while the teaching of "b" at 47h does. "f"
  // and "g" get no entry, so their empty timelines make them uncontacted.
  service.timelines["a"] = {event(Type::CONTACT, kNowMs - 49h)};
  service.timelines["b"] = {event(Type::TEACHING, kNowMs - 47h)};

  testing::LogCapture capture;
  report::Report report = generate_report(service, work_, clock_, quiet_);
  const std::string logged = capture.text();

  EXPECT_EQ(service.requested, (std::vector<std::string>{"a", "b", "f", "g"}));
  // The 4 here equals the candidates whose timelines are asked for (a, b, f, g), "b" included, and
  // not the three names that end up in the report.
  EXPECT_NE(logged.find("INFO  tidewell] 4 uncontacted referrals\n"), std::string::npos) << logged;
  report::Report expected;
  // A missing area is filed under "NO AREA" and a zone without a name gets its id as text, here
  // "9". A person without a zone id goes to `unassigned` instead.
  expected.people = {{7, {{"Area 1", {"Name a"}}}}, {9, {{"NO AREA", {"Name g"}}}}};
  expected.zones = {{7, "Zone A"}, {9, "9"}};
  expected.unassigned = {"Name f"};
  EXPECT_EQ(report, expected);
  EXPECT_EQ(report::Report::read_report(work_, clock_), expected);
}

TEST_F(Jobs, GenerateReportErrorSavesNothing) {
  // A report for the same day is already there, so the test can tell an untouched file from one
  // that was emptied or partly rewritten.
  dir_.write(today_, "earlier report");
  FakeService service;
  service.people = {referral("a", "Name a", kNowMs - 50h), referral("b", "Name b", kNowMs - 50h),
                    referral("c", "Name c", kNowMs - 50h)};
  service.fail_at = "b";
  EXPECT_THROW(generate_report(service, work_, clock_, quiet_), Error);
  // The job ends at the failing "b": "c" is a candidate too but is never asked for.
  EXPECT_EQ(service.requested, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(dir_.read(today_), "earlier report");

  service.fail_list = true;
  EXPECT_THROW(generate_report(service, work_, clock_, quiet_), Error);
  EXPECT_EQ(dir_.read(today_), "earlier report");
}

// A stop asked for while a timeline is out: what was decided before it is kept as after a
// failure, the answer that comes after it is not used, the job says what it kept, and the next
// run asks only for the rest and files the report an unbroken run files.
TEST_F(Jobs, GenerateReportStoppedKeepsWhatWasDecidedAndTheNextRunGoesOn) {
  // "a" has an empty timeline and is uncontacted, "b" had a contact an hour ago and is not; both
  // count as decided, hence 2 of 4. The stop comes while "c" is out, so its answer is dropped and
  // "d" is not asked for.
  FakeService service;
  service.source = "people_lists/1.json";
  for (const char* id : {"a", "b", "c", "d"})
    service.people.push_back(referral(id, std::string("Name ") + id, kNowMs - 50h));
  service.timelines["b"] = {event(Type::CONTACT, kNowMs - 1h)};
  service.stop_at = "c";
  try {
    generate_report(service, work_, clock_, quiet_, service.stop.get_token());
    ADD_FAILURE() << "not stopped";
  } catch (const cancel::Stopped& stopped) {
    EXPECT_EQ(stopped.message(),
              "Stopped on request: 2 of 4 candidates are decided and kept; running it again today goes on from there");
  }
  EXPECT_EQ(service.requested, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(report::Report::read_report(work_, clock_));
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "report_progress.json"));

  FakeService again = service;
  again.stop_at.reset();
  // Without a new source the copy would share the stop already requested, and the second run would
  // start with a stopped token.
  again.stop = std::stop_source();
  again.requested.clear();
  report::Report resumed = generate_report(again, work_, clock_, quiet_, again.stop.get_token());
  EXPECT_EQ(again.requested, (std::vector<std::string>{"c", "d"}));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "report_progress.json"));
  // A workspace of its own holds no kept progress, so this run asks for all four and gives the
  // unbroken result to compare with.
  testing::TempDir other;
  workspace::Workspace other_work = workspace::Workspace::open(other.path());
  again.requested.clear();
  EXPECT_EQ(resumed, generate_report(again, other_work, clock_, quiet_));
}

// p1 is measured at 2 minutes before the stop arrives during p2. The answer for p2 is dropped, so
// p2 and p3 are "the other 2". No people-list source is set: contact times are kept without one,
// unlike the progress of a report.
TEST_F(Jobs, AverageStoppedKeepsTheContactTimesMeasured) {
  FakeService service;
  for (const char* id : {"p1", "p2", "p3"}) {
    service.people.push_back(in_zone(referral(id, std::string("Name ") + id, kNowMs), 1, "N"));
    service.timelines[id] = {event(Type::CONTACT, kNowMs + 2min), event(Type::NEW_ZUZEDAZI, kNowMs)};
  }
  service.stop_at = "p2";
  try {
    get_average(service, work_, clock_, quiet_, service.stop.get_token());
    ADD_FAILURE() << "not stopped";
  } catch (const cancel::Stopped& stopped) {
    EXPECT_EQ(stopped.message(),
              "Stopped on request: the contact times of 1 more persons are kept; running it again asks only for "
              "the other 2");
  }
  EXPECT_EQ(dir_.read("contact_times.csv"), "p1,2\n");
}

TEST_F(Jobs, AveragesPerZoneNameAndCachesMeasuredTimes) {
  const Instant recent = kNowMs - 24h;
  const Instant noon = kNowMs;
  // "cached" is selected and has its time here, so no timeline is needed for it. "not-selected" is
  // refused by its code, so its 99 must stay in the file without entering an average.
  dir_.write("contact_times.csv", "cached,7\nnot-selected,99\n");
  FakeService service;
  service.people = {
      in_zone(referral("p1", "Name p1", recent), 1, "North"),
      in_zone(referral("p2", "Name p2", recent), 2, "North"),  // another zone id, same name
      in_zone(referral("p3", "Name p3", recent), 3, "South"),  // no contact time
      referral("p4", "Name p4", recent),                       // no zone name
      in_zone(referral("cached", "Name cached", recent), 4, "East"),
      in_zone(referral("not-selected", "Name not-selected", recent, ZuzedaziStatus::Code10), 5, "West"),
      in_zone(referral("old", "Name old", kNowMs - std::chrono::days(42)), 6, "West"),
  };
  service.timelines["p1"] = {event(Type::CONTACT, noon + 30min), event(Type::NEW_ZUZEDAZI, noon)};
  service.timelines["p2"] = {event(Type::CONTACT, noon + 90s), event(Type::NEW_ZUZEDAZI, noon)};
  service.timelines["p3"] = {event(Type::NEW_ZUZEDAZI, noon + 2h), event(Type::CONTACT, noon + 30min),
                             event(Type::NEW_ZUZEDAZI, noon)};
  // Zones are grouped by name, not id: p1 with 30 minutes and p2 with 1 (90 seconds, cut) share
  // North, and 31 / 2 gives 15. South has no measured time and West no selected person, as "old"
  // is exactly 42 days old, so neither appears.
  const std::unordered_map<std::string, std::uint64_t> expected = {{"North", 15}, {"East", 7}};

  EXPECT_EQ(get_average(service, work_, clock_, quiet_), expected);
  EXPECT_EQ(service.requested, (std::vector<std::string>{"p1", "p2", "p3"}));
  EXPECT_EQ(contact_times::load(work_),
            (contact_times::ContactTimes{{"p1", 30}, {"p2", 1}, {"cached", 7}, {"not-selected", 99}}));

  // A second run asks only for the person that still has no contact time.
  service.requested.clear();
  EXPECT_EQ(get_average(service, work_, clock_, quiet_), expected);
  // Having no contact time is not stored, so p3 is asked for again, while p1 and p2 now come from
  // the file.
  EXPECT_EQ(service.requested, (std::vector<std::string>{"p3"}));
}

// The minutes measured before a failed timeline stay measured, so the next run asks only for
// the others; the loaded entries stay too.
TEST_F(Jobs, AverageTimelineErrorKeepsWhatWasMeasured) {
  dir_.write("contact_times.csv", "x,1\n");
  FakeService service;
  service.people = {in_zone(referral("p1", "Name p1", kNowMs), 1, "N"),
                    in_zone(referral("p2", "Name p2", kNowMs), 1, "N")};
  // Gives p1 one minute, which must reach the file although the request for p2 right after it
  // throws and no averages are returned.
  service.timelines["p1"] = {event(Type::CONTACT, kNowMs + 1min), event(Type::NEW_ZUZEDAZI, kNowMs)};
  service.fail_at = "p2";
  EXPECT_THROW(get_average(service, work_, clock_, quiet_), Error);
  EXPECT_EQ(dir_.read("contact_times.csv"), "p1,1\nx,1\n");
}

TEST_F(Jobs, AverageWithNobodySelectedRewritesTheLoadedEntries) {
  // The file is read and written back even when there is nothing to measure: the line without a
  // comma is dropped and the CRLF ending becomes a plain newline.
  dir_.write("contact_times.csv", "x,1\r\nbroken\n");
  FakeService service;
  EXPECT_TRUE(get_average(service, work_, clock_, quiet_).empty());
  EXPECT_EQ(dir_.read("contact_times.csv"), "x,1\n");
}

TEST_F(Jobs, ResultsAreAppliedInListOrderWhateverTheOrderOfArrival) {
  // Enough persons per zone and area that a different filing order shows in the name lists,
  // and enough contact-time entries that a different insertion order shows in the file.
  FakeService service;
  // Both dates lie within 42 days, so both groups take part in the averages, but only the 50h old
  // one passes the 48h limit of the report. Odd numbers are old and even ones recent, so the
  // report is built from the odd ones.
  const Instant old = kNowMs - 50h, recent = kNowMs - 24h;
  for (int i = 0; i < 40; ++i) {
    std::string guid = "p" + std::to_string(i);
    Person p = i % 5 == 0 ? referral(guid, "Name " + guid, i % 2 ? old : recent)
                          : in_zone(referral(guid, "Name " + guid, i % 2 ? old : recent), i % 3,
                                    "Zone " + std::to_string(i % 3), "Area " + std::to_string(i % 4));
    service.people.push_back(p);
    // The remainders give a contact after 120 minutes, a teaching after 60, an assignment without
    // contact, and for 3 an empty timeline. Measured and missing times are thus mixed through the
    // list.
    if (i % 4 == 0) {
      service.timelines[guid] = {event(Type::CONTACT, kNowMs - 1h), event(Type::NEW_ZUZEDAZI, kNowMs - 3h)};
    } else if (i % 4 == 1) {
      service.timelines[guid] = {event(Type::TEACHING, kNowMs - 60h), event(Type::NEW_ZUZEDAZI, kNowMs - 61h)};
    } else if (i % 4 == 2) {
      service.timelines[guid] = {event(Type::NEW_ZUZEDAZI, kNowMs - 2h)};
    }
  }
  // p3 is odd and has an empty timeline, so it is an uncontacted candidate on both places in the
  // list.
  service.people.push_back(service.people[3]);  // listed twice

  struct Outcome {
    std::string report_file, contacts_file;
    std::unordered_map<std::string, std::uint64_t> averages;
    std::vector<std::string> requested;
  };
  // The files of the run before are removed first: leftover contact times would spare the second
  // run most of its requests, and a leftover report could be read in place of a new one.
  // `requested` gathers the requests of both jobs, the report's first.
  auto run = [&](bool reverse) {
    std::filesystem::remove_all(dir_.path() / "reports");
    std::filesystem::remove(dir_.path() / "contact_times.csv");
    service.reverse_arrival = reverse;
    service.requested.clear();
    Outcome outcome;
    generate_report(service, work_, clock_, quiet_);
    outcome.report_file = dir_.read(today_);
    outcome.averages = get_average(service, work_, clock_, quiet_);
    outcome.contacts_file = dir_.read("contact_times.csv");
    outcome.requested = service.requested;
    return outcome;
  };
  const Outcome in_order = run(false), reversed = run(true);
  EXPECT_EQ(reversed.report_file, in_order.report_file);
  EXPECT_EQ(reversed.contacts_file, in_order.contacts_file);
  EXPECT_EQ(reversed.averages, in_order.averages);
  EXPECT_EQ(reversed.requested, in_order.requested);
  // The checks above compare one run with the other, so two empty results would pass them; this
  // one makes sure there was something to compare.
  EXPECT_FALSE(in_order.averages.empty());
}

}  // namespace
}  // namespace tidewell::jobs
