#include "domain/jobs.hpp"

#include <fmt/format.h>

#include <algorithm>

#include <boost/multiprecision/cpp_int.hpp>

#include "store/contact_times.hpp"
#include "app/log_targets.hpp"
#include "lib/error.hpp"
#include "store/resume.hpp"
#include "sys/cancel.hpp"
#include "sys/console.hpp"

namespace tidewell::jobs {
namespace {

using persons::TimelineItemType;
// Wide enough for the difference of any two instants in nanoseconds, and for the sum of any
// number of 64-bit minutes a zone could hold.
using Wide = boost::multiprecision::int128_t;
using WideUnsigned = boost::multiprecision::uint128_t;

// `now - then` in nanoseconds, computed wide enough that no representable instant overflows.
Wide nanos_since(clock::Instant now, persons::Instant then) {
  auto now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
  return Wide(now_ns.count()) - Wide(then.time_since_epoch().count()) * 1'000'000;
}

template <class Rep, class Period>
Wide nanos(std::chrono::duration<Rep, Period> span) {
  return Wide(std::chrono::duration_cast<std::chrono::nanoseconds>(span).count());
}

bool status_accepted(persons::PersonStatus status) { return static_cast<int>(status) <= 5; }

// Keeps what an interrupted report run decided, for the next run to go on from. A failure to
// keep it is only a warning: the run's own error is what the user must see. Returns how many
// decided candidates were kept (none when it could not keep them).
std::size_t keep_progress(const workspace::Workspace& work, const std::string& people_list, const std::string& date,
                          clock::Instant now, const std::vector<persons::Person>& candidates,
                          const std::vector<std::optional<bool>>& uncontacted) {
  resume::ReportProgress progress{people_list, date, now, {}};
  for (std::size_t i = 0; i < candidates.size(); ++i)
    if (uncontacted[i]) progress.uncontacted[candidates[i].personGuid] = *uncontacted[i];
  try {
    resume::save(work, progress);
    log::main().info("Kept {} decided candidates for the next run", progress.uncontacted.size());
    return progress.uncontacted.size();
  } catch (const Error& e) {
    log::main().warn("{}", e.one_line());
    return 0;
  }
}

// Says on the console's standard error what a failed run kept, so that the user knows that
// running it again goes on from there; the error itself follows.
void say_what_was_kept(const progress::Options& progress, const std::string& line) {
  console::Console& console = progress.console ? *progress.console : console::standard();
  console.write(console::Stream::Error, line + "\n");
}

// Seen between timelines: a stop asked for ends the fetch there.
void throw_if_stopped(const std::stop_token& stop) {
  if (stop.stop_requested()) throw cancel::Stopped();
}

// What the user sees while the service is asked: the elapsed time moves while an answer is
// awaited, and a few seconds without one say so.
constexpr auto kRenewEvery = std::chrono::seconds(1);
constexpr std::string_view kWaiting = "waiting for the service";

progress::Options bar_options(progress::Options options) {
  options.label = "timelines";
  options.tick = kRenewEvery;
  options.waiting = std::string(kWaiting);
  return options;
}

// The people list, with a status line while it is got that says what the service does (a
// sign-in first when needed, then the download; the cache answers at once).
std::vector<persons::Person> people_list(Service& service, progress::Options options) {
  options.shape = progress::Shape::Status;
  options.label = "Getting the people list";
  options.tick = kRenewEvery;
  options.waiting = std::string(kWaiting);
  progress::Bar status(0, options);
  service.tell_activity([&](Service::Activity activity) {
    status.set_label(activity == Service::Activity::SigningIn ? "Signing in" : "Downloading the people list");
  });
  struct Untell {
    Service& service;
    ~Untell() { service.tell_activity({}); }
  } untell{service};
  try {
    return service.get_cached_people_list();
  } catch (const cancel::Stopped&) {
    throw cancel::Stopped("Stopped on request while the people list was got: nothing was decided, so nothing is kept");
  }
}

}  // namespace

void Service::get_person_timelines(const std::vector<const persons::Person*>& people, const TimelineSink& sink) {
  for (std::size_t i = 0; i < people.size(); ++i) sink(i, get_person_timeline(*people[i]));
}

bool is_candidate(const persons::Person& person, clock::Instant now) {
  return person.zuzedaziStatusId != persons::ZuzedaziStatus::Code30 && status_accepted(person.personStatusId) &&
         nanos_since(now, person.zuzedaziAssignedDate) > nanos(kOverdueSpan);
}

bool is_uncontacted(const std::vector<persons::TimelineEvent>& timeline, clock::Instant now) {
  for (const auto& event : timeline) {
    switch (event.timelineItemType) {
      case TimelineItemType::NEW_ZUZEDAZI:
        return true;
      case TimelineItemType::CONTACT:
      case TimelineItemType::TEACHING:
        return nanos_since(now, event.itemDate) > nanos(kOverdueSpan);
      default:
        break;
    }
  }
  return true;
}

bool is_selected_for_average(const persons::Person& person, clock::Instant now) {
  return person.zuzedaziStatusId != persons::ZuzedaziStatus::Code10 && status_accepted(person.personStatusId) &&
         nanos_since(now, person.zuzedaziAssignedDate) < nanos(kAverageWindow);
}

std::optional<std::uint64_t> contact_minutes(const std::vector<persons::TimelineEvent>& timeline) {
  bool has_assigned = false, has_contact = false;
  persons::Instant assigned{}, contacted{};
  for (auto it = timeline.rbegin(); it != timeline.rend(); ++it) {
    switch (it->timelineItemType) {
      case TimelineItemType::NEW_ZUZEDAZI:
        has_assigned = true;
        assigned = it->itemDate;
        has_contact = false;
        break;
      case TimelineItemType::CONTACT:
      case TimelineItemType::TEACHING:
        if (!has_contact) {
          has_contact = true;
          contacted = it->itemDate;
        }
        break;
      default:
        break;
    }
  }
  if (!has_assigned || !has_contact) return std::nullopt;
  const Wide millis = Wide(contacted.time_since_epoch().count()) - Wide(assigned.time_since_epoch().count());
  // A contact dated before its assignment gives no contact time: a negative span cannot be
  // held in the unsigned minutes of the cache, and counting it as zero would skew the zone.
  if (millis < 0) return std::nullopt;
  return static_cast<std::uint64_t>(millis / 1000 / 60);
}

std::unordered_map<std::string, std::uint64_t> zone_averages(
    const std::unordered_map<std::string, std::vector<std::uint64_t>>& samples) {
  std::unordered_map<std::string, std::uint64_t> averages;
  for (const auto& [zone, minutes] : samples) {
    if (minutes.empty()) continue;
    // Summed wide: cached minutes may be arbitrarily large.
    WideUnsigned sum = 0;
    for (auto m : minutes) sum += m;
    averages[zone] = static_cast<std::uint64_t>(sum / minutes.size());
  }
  return averages;
}

report::Report generate_report(Service& service, const workspace::Workspace& work, const clock::Clock& clock,
                               progress::Options progress, std::stop_token stop) {
  std::vector<persons::Person> people = people_list(service, progress);
  const std::optional<std::string> source = service.people_list_source();
  const std::string date = clock::date_text(clock.local_date());
  std::optional<resume::ReportProgress> kept;
  if (source) kept = resume::load(work, *source, date);
  // A resumed run judges by the instant the first run took, so that it decides as that run would.
  const clock::Instant now = kept ? kept->now : clock.now();
  std::vector<persons::Person> candidates;
  for (auto& person : people) {
    if (is_candidate(person, now)) candidates.push_back(std::move(person));
  }
  log::main().info("{} uncontacted referrals", candidates.size());

  // Timelines may arrive in any order; only the verdict is kept, and the report is filled in
  // candidate order afterwards, so it is the same however the requests were made.
  std::vector<std::optional<bool>> uncontacted(candidates.size());
  std::vector<const persons::Person*> asked;
  std::vector<std::size_t> asked_position;  // asked index -> candidate index
  asked.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (kept) {
      if (auto it = kept->uncontacted.find(candidates[i].personGuid); it != kept->uncontacted.end()) {
        uncontacted[i] = it->second;
        continue;
      }
    }
    asked.push_back(&candidates[i]);
    asked_position.push_back(i);
  }
  if (kept)
    log::main().info("Going on from the kept progress: {} of {} candidates already decided",
                     candidates.size() - asked.size(), candidates.size());

  progress::Bar bar(candidates.size(), bar_options(progress));
  // The bar shows the persons finished plus the one being asked for, so a slow first request
  // already shows as 1/N. Those decided by an earlier run took no time of this one.
  std::size_t finished = candidates.size() - asked.size();
  bar.pass_over(finished);
  if (!asked.empty()) bar.start(finished);
  try {
    throw_if_stopped(stop);
    service.get_person_timelines(asked, [&](std::size_t index, std::vector<persons::TimelineEvent> timeline) {
      throw_if_stopped(stop);
      uncontacted[asked_position[index]] = is_uncontacted(timeline, now);
      bar.start(++finished);
    });
  } catch (const cancel::Stopped&) {
    const bool decided_any = std::any_of(uncontacted.begin(), uncontacted.end(), [](auto& u) { return u.has_value(); });
    const std::size_t kept_now =
        source && decided_any ? keep_progress(work, *source, date, now, candidates, uncontacted) : 0;
    throw cancel::Stopped(
        kept_now > 0 ? fmt::format("Stopped on request: {} of {} candidates are decided and kept; running it again "
                                   "today goes on from there",
                                   kept_now, candidates.size())
                     : std::string("Stopped on request: no candidate was decided yet, so nothing is kept"));
  } catch (const Error&) {
    const std::size_t kept_now = source ? keep_progress(work, *source, date, now, candidates, uncontacted) : 0;
    if (kept_now > 0)
      say_what_was_kept(progress, fmt::format("The report is not finished: {} of {} candidates are decided and kept; "
                                              "running it again today goes on from there",
                                              kept_now, candidates.size()));
    throw;
  }
  report::Report report;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (uncontacted[i].value_or(false)) report.add_person(std::move(candidates[i]));
  }
  bar.finish();
  report.save_report(work, clock);
  try {
    resume::clear(work);
  } catch (const Error& e) {
    log::main().warn("{}", e.one_line());
  }
  return report;
}

std::unordered_map<std::string, std::uint64_t> get_average(Service& service, const workspace::Workspace& work,
                                                           const clock::Clock& clock, progress::Options progress,
                                                           std::stop_token stop) {
  contact_times::ContactTimes contacts = contact_times::load(work);
  std::vector<persons::Person> people = people_list(service, progress);
  const clock::Instant now = clock.now();
  std::size_t selected = 0;
  std::vector<const persons::Person*> measured;  // selected, with a zone name
  for (const auto& person : people) {
    if (!is_selected_for_average(person, now)) continue;
    ++selected;
    if (person.zoneName) measured.push_back(&person);
  }
  // Selected persons without a zone name are passed over without moving the bar.
  progress::Bar bar(selected, bar_options(progress));

  // Each person id without cached minutes is asked for once, at its first occurrence; later
  // occurrences take that answer, as they would take it from the cache.
  std::vector<const persons::Person*> asked;
  std::unordered_map<std::string, std::size_t> asked_index;  // person id -> position in `asked`
  for (const persons::Person* person : measured) {
    if (contacts.count(person->personGuid)) {
      bar.pass_over(1);  // measured by an earlier run
      continue;
    }
    if (asked_index.emplace(person->personGuid, asked.size()).second) asked.push_back(person);
  }
  std::vector<std::optional<std::uint64_t>> minutes_of(asked.size());
  // As in generate_report: the persons finished plus the one being asked for.
  const std::uint64_t answered_from_cache = bar.position();
  if (!asked.empty()) bar.start(answered_from_cache);
  std::size_t finished = 0;
  try {
    throw_if_stopped(stop);
    service.get_person_timelines(asked, [&](std::size_t index, std::vector<persons::TimelineEvent> timeline) {
      throw_if_stopped(stop);
      minutes_of[index] = contact_minutes(timeline);
      bar.start(answered_from_cache + ++finished);
    });
  } catch (const Error& error) {
    // The minutes measured so far stay measured: the next run asks only for the others.
    std::size_t measured_now = 0;
    for (std::size_t i = 0; i < asked.size(); ++i) {
      if (!minutes_of[i]) continue;
      contacts[asked[i]->personGuid] = *minutes_of[i];
      ++measured_now;
    }
    bool saved = false;
    if (measured_now > 0) {
      try {
        contact_times::save(work, contacts);
        saved = true;
      } catch (const Error& e) {
        log::main().warn("{}", e.one_line());
      }
    }
    if (!dynamic_cast<const cancel::Stopped*>(&error) && saved) {
      say_what_was_kept(progress, fmt::format("The averages are not finished: the contact times of {} more persons "
                                              "are kept; running it again asks only for the other {}",
                                              measured_now, asked.size() - measured_now));
    }
    if (dynamic_cast<const cancel::Stopped*>(&error)) {
      throw cancel::Stopped(saved ? fmt::format("Stopped on request: the contact times of {} more persons are "
                                                "kept; running it again asks only for the other {}",
                                                measured_now, asked.size() - measured_now)
                                  : std::string("Stopped on request: no new contact time was measured, so "
                                                "nothing more is kept"));
    }
    throw;
  }

  // Applied in list order, so that the cache and the samples are the same whatever the order
  // of arrival.
  std::unordered_map<std::string, std::vector<std::uint64_t>> samples;
  for (const persons::Person* person : measured) {
    std::uint64_t minutes;
    if (auto cached = contacts.find(person->personGuid); cached != contacts.end()) {
      minutes = cached->second;
    } else {
      const std::optional<std::uint64_t>& found = minutes_of[asked_index.at(person->personGuid)];
      if (!found) continue;
      minutes = *found;
      contacts[person->personGuid] = minutes;
    }
    samples[*person->zoneName].push_back(minutes);
  }
  bar.finish();
  contact_times::save(work, contacts);
  return zone_averages(samples);
}

}  // namespace tidewell::jobs
