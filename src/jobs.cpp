#include "jobs.hpp"

#include "platform/log.hpp"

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

  report::Report report;
  progress::Bar bar(candidates.size(), progress);
  for (auto& candidate : candidates) {
    bar.start(bar.position());
    std::vector<persons::TimelineEvent> timeline = service.get_person_timeline(candidate);
    if (is_uncontacted(timeline, now)) report.add_person(std::move(candidate));
  }
  bar.finish();
  report.save_report(env, clock);
  return report;
}

std::unordered_map<std::string, std::uint64_t> get_average(Service& service, const env::Env& env,
                                                           const clock::Clock& clock,
                                                           progress::Options progress) {
  env::ContactTimes contacts = env.load_contacts();
  std::vector<persons::Person> people = service.get_cached_people_list();
  const clock::Instant now = clock.now();
  std::vector<const persons::Person*> selected;
  for (const auto& person : people) {
    if (is_selected_for_average(person, now)) selected.push_back(&person);
  }

  std::unordered_map<std::string, std::vector<std::uint64_t>> samples;
  progress::Bar bar(selected.size(), progress);
  for (const persons::Person* person : selected) {
    if (!person->zoneName) continue;
    bar.start(bar.position());
    std::uint64_t minutes;
    if (auto cached = contacts.find(person->personGuid); cached != contacts.end()) {
      minutes = cached->second;
    } else {
      auto measured = contact_minutes(service.get_person_timeline(*person));
      if (!measured) continue;
      minutes = *measured;
      contacts[person->personGuid] = minutes;
    }
    samples[*person->zoneName].push_back(minutes);
  }
  bar.finish();
  env.save_contacts(contacts);
  return zone_averages(samples);
}

}  // namespace tidewell::jobs
