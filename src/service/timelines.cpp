#include "service/timelines.hpp"

#include <algorithm>
#include <deque>

#include "app/log_targets.hpp"
#include "lib/error.hpp"
#include "lib/http_multi.hpp"
#include "service/retry.hpp"
#include "service/session.hpp"
#include "service/steps.hpp"
#include "lib/url.hpp"

namespace tidewell::service {

http::Request timeline_request(const origins::Origins& origins, const persons::Person& person) {
  return {http::Method::Get,
          origins.service + "/services/progress/timeline/" + http::encode_path_segment(person.personGuid),
          {},
          std::nullopt,
          kTimelineBodyLimit};
}

RequestFailed timeline_failed(const std::string& url, const Error& cause, const http::Response* response) {
  std::optional<std::string> hint;
  if (response && looks_like_another_server(*response))
    hint = wrong_server_hint(Server::Service, url::origin_of(response->url));
  Error failed = step_failed(kTimelineStep, http::Method::Get, url, cause, response, hint);
  return RequestFailed(failed.message(), failed.causes());
}

std::vector<persons::TimelineEvent> read_timeline(const http::Response& response) {
  // Read as it comes, keeping only the events' own members: a hostile body costs no more
  // than its events.
  std::optional<std::vector<persons::TimelineEvent>> events;
  try {
    events = persons::TimelineEvent::parse_list_text(response.body);
  } catch (const Error& e) {
    log::church().warn("Getting the timeline events list failed at JSON parse");
    throw timeline_failed(response.url, e, &response);
  }
  // A JSON answer that is not an array is the service refusing the request (an expired
  // session, for one). Taken as an empty timeline it would count the person as uncontacted,
  // so it counts as a failed attempt and the client signs in again.
  if (!events) {
    log::church().warn("Getting the timeline events list failed: the response holds no timeline");
    throw timeline_failed(response.url, Error("the response holds no timeline"), &response);
  }
  log::church().info("Received {} timeline events from referral manager", events->size());
  return std::move(*events);
}

void fetch_in_parallel(Session& session, const std::vector<const persons::Person*>& people, std::size_t in_flight,
                       const TimelineSink& sink) {
  http::Multi multi(session.http(), std::min(in_flight, kMaxParallelRequests));
  std::vector<Tries> tries(people.size());
  std::deque<std::size_t> waiting;
  for (std::size_t i = 0; i < people.size(); ++i) waiting.push_back(i);
  std::vector<std::size_t> failed;  // in this round

  while (!waiting.empty() || multi.in_flight() > 0 || !failed.empty()) {
    // Seen between transfers: those in flight are abandoned with the driver.
    throw_if_stopped(session);
    // After a failure no request is started until the round is over and the client has
    // signed in again: requests sent meanwhile would likely fail the same way.
    while (failed.empty() && !waiting.empty() && multi.in_flight() < multi.max_in_flight()) {
      const std::size_t index = waiting.front();
      waiting.pop_front();
      if (tries[index].made() == 0) log::church().info("Getting timeline for {}", people[index]->personGuid);
      tries[index].start();
      multi.start(timeline_request(session.origins(), *people[index]), index);
    }

    if (multi.in_flight() == 0 && !failed.empty()) {
      // The round is over: one recovery (a sign-in or a pause) for all its failures, then the
      // failed persons first.
      std::sort(failed.begin(), failed.end());
      int most = 0;
      for (std::size_t index : failed) {
        if (tries[index].exhausted()) throw tries[index].exceeded();
        most = std::max(most, tries[index].made());
      }
      recover(session, most);
      waiting.insert(waiting.begin(), failed.begin(), failed.end());
      failed.clear();
      continue;
    }

    for (http::Multi::Outcome& outcome : multi.wait()) {
      const auto index = static_cast<std::size_t>(outcome.tag);
      if (outcome.error) {
        log::church().warn("Getting the timeline events list failed at the request");
        tries[index].failed(timeline_failed(timeline_request(session.origins(), *people[index]).url, *outcome.error));
        failed.push_back(index);
        continue;
      }
      std::optional<std::vector<persons::TimelineEvent>> events;
      try {
        events = read_timeline(*outcome.response);
      } catch (const RequestFailed& failure) {
        tries[index].failed(failure);
        failed.push_back(index);
        continue;
      }
      sink(index, std::move(*events));
    }
  }
}

}  // namespace tidewell::service
