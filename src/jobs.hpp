#pragma once
// The multi-step jobs over the service and the records: the day's uncontacted-referral
// report (generate_report) and the per-zone contact-time averages (get_average), with the
// rules they apply kept as separate functions.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "env.hpp"
#include "persons.hpp"
#include "platform/clock.hpp"
#include "platform/progress.hpp"
#include "report.hpp"

namespace tidewell::jobs {

// What the jobs need of the referral service. Both calls throw Error when the data cannot
// be had.
class Service {
 public:
  virtual ~Service() = default;
  virtual std::vector<persons::Person> get_cached_people_list() = 0;
  virtual std::vector<persons::TimelineEvent> get_person_timeline(const persons::Person& person) = 0;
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
// candidates, fetches each candidate's timeline in turn under a progress bar, files the
// uncontacted ones in a report, saves it as today's report and returns it. Throws the first
// Error of the service or of saving; nothing is saved then.
report::Report generate_report(Service& service, const env::Env& env, const clock::Clock& clock,
                               progress::Options progress = {});

// Loads the contact-time file, fetches the people list, takes now once, and for each
// selected person with a zone name takes its cached minutes or measures them from its
// timeline (caching what it measured); saves the contact-time file and returns the average
// minutes per zone name. Throws the first Error of the file, the service or the save; the
// file is not written when a timeline fails.
std::unordered_map<std::string, std::uint64_t> get_average(Service& service, const env::Env& env,
                                                           const clock::Clock& clock,
                                                           progress::Options progress = {});

}  // namespace tidewell::jobs
