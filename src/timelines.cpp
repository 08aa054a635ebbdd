#include "timelines.hpp"

#include <algorithm>
#include <deque>

#include "log_targets.hpp"
#include "platform/error.hpp"
#include "platform/http_multi.hpp"

namespace tidewell::church {
namespace {

constexpr int kMaxTries = 3;

// The rounds of requests with up to `in_flight` at once; see get_person_timelines.
void fetch_in_parallel(ChurchClient& client, const std::vector<const persons::Person*>& people,
                       std::size_t in_flight, const TimelineSink& sink) {
  http::Multi multi(*client.http, in_flight);
  std::vector<int> tries(people.size(), 0);
  std::deque<std::size_t> waiting;
  for (std::size_t i = 0; i < people.size(); ++i) waiting.push_back(i);
  std::vector<std::size_t> failed;  // in this round

  while (!waiting.empty() || multi.in_flight() > 0 || !failed.empty()) {
    // After a failure no request is started until the round is over and the client has
    // signed in again: requests sent meanwhile would likely fail the same way.
    while (failed.empty() && !waiting.empty() && multi.in_flight() < multi.max_in_flight()) {
      const std::size_t index = waiting.front();
      waiting.pop_front();
      if (tries[index] == 0) log::church().info("Getting timeline for {}", people[index]->personGuid);
      ++tries[index];
      multi.start(timeline_request(client.origins, *people[index]), index);
    }

    if (multi.in_flight() == 0 && !failed.empty()) {
      // The round is over: one sign-in for all its failures, then the failed persons first.
      client.login();
      for (std::size_t index : failed)
        if (tries[index] >= kMaxTries) throw Error("Max tries exceeded");
      std::sort(failed.begin(), failed.end());
      waiting.insert(waiting.begin(), failed.begin(), failed.end());
      failed.clear();
      continue;
    }

    for (http::Multi::Outcome& outcome : multi.wait()) {
      const auto index = static_cast<std::size_t>(outcome.tag);
      if (outcome.error) {
        log::church().warn("Getting the timeline events list failed at the request");
        failed.push_back(index);
        continue;
      }
      std::optional<std::vector<persons::TimelineEvent>> events = read_timeline(*outcome.response);
      if (!events) {
        failed.push_back(index);
        continue;
      }
      sink(index, std::move(*events));
    }
  }
}

}  // namespace

http::Request timeline_request(const origins::Origins& origins, const persons::Person& person) {
  return {http::Method::Get,
          origins.service + "/services/progress/timeline/" + http::encode_path_segment(person.personGuid),
          {},
          std::nullopt,
          kTimelineBodyLimit};
}

std::optional<std::vector<persons::TimelineEvent>> read_timeline(const http::Response& response) {
  // Read as it comes, keeping only the events' own members: a hostile body costs no more
  // than its events.
  std::optional<std::vector<persons::TimelineEvent>> events;
  try {
    events = persons::TimelineEvent::parse_list_text(response.body);
  } catch (const Error&) {
    log::church().warn("Getting the timeline events list failed at JSON parse");
    return std::nullopt;
  }
  // A JSON answer that is not an array is the service refusing the request (an expired
  // session, for one). Taken as an empty timeline it would count the person as uncontacted,
  // so it counts as a failed attempt and the client signs in again.
  if (!events) {
    log::church().warn("Getting the timeline events list failed: the response holds no timeline");
    return std::nullopt;
  }
  log::church().info("Received {} timeline events from referral manager", events->size());
  return events;
}

void get_person_timelines(ChurchClient& client, const std::vector<const persons::Person*>& people,
                          std::size_t in_flight, const TimelineSink& sink) {
  if (in_flight <= 1) {
    for (std::size_t i = 0; i < people.size(); ++i) sink(i, client.get_person_timeline(*people[i]));
    return;
  }
  fetch_in_parallel(client, people, std::min(in_flight, kMaxParallelRequests), sink);
}

}  // namespace tidewell::church
