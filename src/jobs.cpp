#include "jobs.hpp"

#include "contact_times.hpp"
#include "log_targets.hpp"

namespace tidewell::jobs {
namespace {

using persons::TimelineItemType;

// `now - then` in nanoseconds, computed wide enough that no representable instant overflows.
__int128 nanos_since(clock::Instant now, persons::Instant then) {
  auto now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
  return static_cast<__int128>(now_ns.count()) -
         static_cast<__int128>(then.time_since_epoch().count()) * 1'000'000;
}

template <class Rep, class Period>
constexpr __int128 nanos(std::chrono::duration<Rep, Period> span) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(span).count();
}

bool status_accepted(persons::PersonStatus status) { return static_cast<int>(status) <= 5; }

}  // namespace

void Service::get_person_timelines(const std::vector<const persons::Person*>& people, const TimelineSink& sink) {
  for (std::size_t i = 0; i < people.size(); ++i) sink(i, get_person_timeline(*people[i]));
}

bool is_candidate(const persons::Person& person, clock::Instant now) {
  return person.zuzedaziStatusId != persons::ZuzedaziStatus::Code30 &&
         status_accepted(person.personStatusId) &&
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
  return person.zuzedaziStatusId != persons::ZuzedaziStatus::Code10 &&
         status_accepted(person.personStatusId) &&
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
  __int128 millis = static_cast<__int128>(contacted.time_since_epoch().count()) -
                    static_cast<__int128>(assigned.time_since_epoch().count());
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
    unsigned __int128 sum = 0;
    for (auto m : minutes) sum += m;
    averages[zone] = static_cast<std::uint64_t>(sum / minutes.size());
  }
  return averages;
}

report::Report generate_report(Service& service, const env::Env& env, const clock::Clock& clock,
                               progress::Options progress) {
  std::vector<persons::Person> people = service.get_cached_people_list();
  const clock::Instant now = clock.now();
  std::vector<persons::Person> candidates;
  for (auto& person : people) {
    if (is_candidate(person, now)) candidates.push_back(std::move(person));
  }
  log::main().info("{} uncontacted referrals", candidates.size());

  std::vector<const persons::Person*> asked;
  asked.reserve(candidates.size());
  for (const auto& candidate : candidates) asked.push_back(&candidate);
  // Timelines may arrive in any order; only the verdict is kept, and the report is filled in
  // candidate order afterwards, so it is the same however the requests were made.
  std::vector<char> uncontacted(candidates.size(), 0);
  progress.label = "timelines";
  progress::Bar bar(candidates.size(), progress);
  // The bar shows the persons finished plus the one being asked for, so a slow first request
  // already shows as 1/N.
  if (!asked.empty()) bar.start(0);
  std::size_t finished = 0;
  service.get_person_timelines(asked, [&](std::size_t index, std::vector<persons::TimelineEvent> timeline) {
    uncontacted[index] = is_uncontacted(timeline, now);
    bar.start(++finished);
  });
  report::Report report;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (uncontacted[i]) report.add_person(std::move(candidates[i]));
  }
  bar.finish();
  report.save_report(env, clock);
  return report;
}

std::unordered_map<std::string, std::uint64_t> get_average(Service& service, const env::Env& env,
                                                           const clock::Clock& clock,
                                                           progress::Options progress) {
  contact_times::ContactTimes contacts = contact_times::load(env.working_path);
  std::vector<persons::Person> people = service.get_cached_people_list();
  const clock::Instant now = clock.now();
  std::size_t selected = 0;
  std::vector<const persons::Person*> measured;  // selected, with a zone name
  for (const auto& person : people) {
    if (!is_selected_for_average(person, now)) continue;
    ++selected;
    if (person.zoneName) measured.push_back(&person);
  }
  // Selected persons without a zone name are passed over without moving the bar.
  progress.label = "timelines";
  progress::Bar bar(selected, progress);

  // Each person id without cached minutes is asked for once, at its first occurrence; later
  // occurrences take that answer, as they would take it from the cache.
  std::vector<const persons::Person*> asked;
  std::unordered_map<std::string, std::size_t> asked_index;  // person id -> position in `asked`
  for (const persons::Person* person : measured) {
    if (contacts.count(person->personGuid)) {
      bar.inc();
      continue;
    }
    if (asked_index.emplace(person->personGuid, asked.size()).second) asked.push_back(person);
  }
  std::vector<std::optional<std::uint64_t>> minutes_of(asked.size());
  // As in generate_report: the persons finished plus the one being asked for.
  const std::uint64_t answered_from_cache = bar.position();
  if (!asked.empty()) bar.start(answered_from_cache);
  std::size_t finished = 0;
  service.get_person_timelines(asked, [&](std::size_t index, std::vector<persons::TimelineEvent> timeline) {
    minutes_of[index] = contact_minutes(timeline);
    bar.start(answered_from_cache + ++finished);
  });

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
  contact_times::save(env.working_path, contacts);
  return zone_averages(samples);
}

}  // namespace tidewell::jobs
