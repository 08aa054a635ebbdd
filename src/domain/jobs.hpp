#pragma once
// The multi-step jobs over the service and the records: the day's uncontacted-referral
// report (generate_report) and the per-zone contact-time averages (get_average), with the
// rules they apply kept as separate functions.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/workspace.hpp"
#include "domain/persons.hpp"
#include "sys/clock.hpp"
#include "lib/progress.hpp"
#include "domain/report.hpp"

namespace tidewell::jobs {

// What the jobs need of the referral service. The calls throw Error when the data cannot be
// had.
class Service {
 public:
  // Receives a person's timeline with the person's position in the list that was asked for.
  using TimelineSink = std::function<void(std::size_t index, std::vector<persons::TimelineEvent> timeline)>;

  virtual ~Service() = default;
  virtual std::vector<persons::Person> get_cached_people_list() = 0;
  virtual std::vector<persons::TimelineEvent> get_person_timeline(const persons::Person& person) = 0;

  // What the service is busy with, for the status line while the people list is got.
  enum class Activity { SigningIn, DownloadingPeopleList };
  using ActivitySink = std::function<void(Activity)>;
  // Tells `sink` (empty: nobody) from now on what the service begins, on the calling thread.
  // This one tells nothing.
  virtual void tell_activity(ActivitySink sink) { (void)sink; }

  // The name of the people-list cache file the last get_cached_people_list() read or wrote;
  // nothing when it is not known (then a report run that fails keeps nothing for the next).
  virtual std::optional<std::string> people_list_source() const { return std::nullopt; }

  // Fetches the timeline of each person of `people` (which must outlive the call) and hands
  // it to `sink`, once per person, in any order. Throws the first Error; persons not yet
  // handed over then never are. This one calls get_person_timeline for one person after the
  // other, in list order.
  virtual void get_person_timelines(const std::vector<const persons::Person*>& people, const TimelineSink& sink);
};

// A referral is overdue when it was assigned (or last contacted) strictly more than this
// before now.
inline constexpr std::chrono::hours kOverdueSpan{48};
// Averages cover referrals assigned strictly less than this before now.
inline constexpr std::chrono::days kAverageWindow{42};

// True when `person` is a report candidate at `now`: zuzedazi status not 30, person status
// code at most 5, assigned strictly more than 48 hours before `now`.
bool is_candidate(const persons::Person& person, clock::Instant now);

// True when a candidate with `timeline` (in service order) counts as uncontacted at `now`:
// the first CONTACT, TEACHING or NEW_ZUZEDAZI event decides; none or NEW_ZUZEDAZI means
// uncontacted; CONTACT/TEACHING means uncontacted when it is strictly more than 48 hours old.
bool is_uncontacted(const std::vector<persons::TimelineEvent>& timeline, clock::Instant now);

// True when `person` is measured for the averages at `now`: zuzedazi status not 10, person
// status code at most 5, assigned strictly less than 42 days before `now` (or after it).
bool is_selected_for_average(const persons::Person& person, clock::Instant now);

// The minutes between the last NEW_ZUZEDAZI event and the first CONTACT or TEACHING event
// after it, walking `timeline` from its end (the service lists newest first). Whole seconds
// first, then whole minutes, both truncated. nullopt when there is no such pair.
std::optional<std::uint64_t> contact_minutes(const std::vector<persons::TimelineEvent>& timeline);

// Zone name -> the integer mean of its samples (remainder dropped). Zones without samples
// are left out.
std::unordered_map<std::string, std::uint64_t> zone_averages(
    const std::unordered_map<std::string, std::vector<std::uint64_t>>& samples);

// Fetches the people list, takes now once, logs "{n} uncontacted referrals" for the
// candidates, fetches the candidates' timelines (Service::get_person_timelines) under a
// progress bar that counts the finished ones, files the uncontacted ones in a report in
// candidate order, whatever the order of arrival, saves it as today's report and returns it.
// When a timeline fails, what was decided so far is kept (resume::save) with the people-list
// cache file and `now`, and the next run of the day over the same cache file takes it up:
// it judges by the kept `now` and asks only for the candidates not yet decided, so the report
// is the one an unbroken run would have written. The kept progress is removed once the report
// is saved. Throws the first Error of the service or of saving; no report is saved then.
// Once `stop` is requested (seen between timelines; the service abandons those in flight)
// it keeps its progress as after a failure and throws cancel::Stopped, whose message says in
// one line what was kept and that the next run goes on from there.
report::Report generate_report(Service& service, const workspace::Workspace& work, const clock::Clock& clock,
                               progress::Options progress = {}, std::stop_token stop = {});

// Loads the contact-time file, fetches the people list, takes now once, and for each
// selected person with a zone name takes its cached minutes or measures them from its
// timeline (caching what it measured); saves the contact-time file and returns the average
// minutes per zone name. The timelines of the persons without cached minutes are fetched
// together (Service::get_person_timelines), once per person id, and the results are applied
// in list order, whatever the order of arrival. Throws the first Error of the file, the
// service or the save; when a timeline fails, the minutes measured before it are saved first.
// Once `stop` is requested it saves them the same way and throws cancel::Stopped, whose
// message says in one line what was kept.
std::unordered_map<std::string, std::uint64_t> get_average(Service& service, const workspace::Workspace& work,
                                                           const clock::Clock& clock, progress::Options progress = {},
                                                           std::stop_token stop = {});

}  // namespace tidewell::jobs
