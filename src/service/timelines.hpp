#pragma once
// Fetching the timelines of many persons: one after another through
// ChurchClient::get_person_timeline, or with several requests in flight at once (http::Multi)
// under the same retry rule; and the request and answer of one timeline, shared by both ways.

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "church.hpp"
#include "persons.hpp"
#include "platform/http.hpp"

namespace tidewell::church {

// The most timeline requests the program keeps in flight at once.
inline constexpr std::size_t kMaxParallelRequests = 16;

// The largest timeline body accepted, decoded: far above any real timeline, in the low
// megabytes like every sign-in step.
inline constexpr std::size_t kTimelineBodyLimit = http::kDefaultBodyLimit;

// GET SERVICE_ORIGIN + "/services/progress/timeline/" + the person's personGuid as one path
// segment, with no headers of its own (the jar supplies the session cookies), accepting a body
// of up to kTimelineBodyLimit.
http::Request timeline_request(const origins::Origins& origins, const persons::Person& person);

// The events of a timeline answer, whatever its status, logging "Received {n} timeline events
// from referral manager". Nothing when the body is not JSON or is JSON but not an array (the
// service refusing, an expired session for one), after logging the warning for that case.
std::optional<std::vector<persons::TimelineEvent>> read_timeline(const http::Response& response);

// Receives a person's timeline with the person's position in the list that was asked for.
using TimelineSink = std::function<void(std::size_t index, std::vector<persons::TimelineEvent> timeline)>;

// Fetches the timeline of each person of `people` (which must outlive the call) and hands it
// to `sink`, once per person. With `in_flight` 1: get_person_timeline for one person after the
// other, in list order. With more: up to `in_flight` requests at once, handed over in order of
// arrival; a failed request (no response, not JSON, not an array) stops new requests, lets
// those in flight finish, then signs in once for the whole round and asks again for every
// person that failed; at most three requests per person. Throws the sign-in's Error, "Max
// tries exceeded" after a person's third failure (and the sign-in after it), or the Error of
// libcurl; persons not yet handed over then never are.
void get_person_timelines(ChurchClient& client, const std::vector<const persons::Person*>& people,
                          std::size_t in_flight, const TimelineSink& sink);

}  // namespace tidewell::church
