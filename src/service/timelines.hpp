#pragma once
// The timelines of persons: the request and the reading of its answer, shared by the one-at-
// a-time and the parallel fetch, and the parallel fetch itself (several requests in flight
// through http::Multi under the one retry rule).

#include <cstddef>
#include <vector>

#include "service/origins.hpp"
#include "domain/persons.hpp"
#include "lib/http_message.hpp"
#include "service/church.hpp"
#include "service/retry.hpp"

namespace tidewell::service {

class Session;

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
// from referral manager". Throws RequestFailed (timeline_failed) when the body is not JSON or is JSON but not an
// array (the service refusing, an expired session for one), after logging the warning for
// that case.
std::vector<persons::TimelineEvent> read_timeline(const http::Response& response);

// What a failed timeline step says: "Getting the timeline failed (GET <url>)".
inline constexpr const char* kTimelineStep = "Getting the timeline failed";

// The failure of the timeline request for `url`: step_failed() with `cause`, the answer's status
// when `response` came, and the hint naming SERVICE_ORIGIN when it looks like another server's.
RequestFailed timeline_failed(const std::string& url, const Error& cause, const http::Response* response = nullptr);

// The parallel fetch of ChurchClient::get_person_timelines with up to `in_flight` requests at
// once (at most kMaxParallelRequests). Once the session's stop is requested it throws
// cancel::Stopped, the requests in flight abandoned and no sink called after.
void fetch_in_parallel(Session& session, const std::vector<const persons::Person*>& people, std::size_t in_flight,
                       const TimelineSink& sink);

}  // namespace tidewell::service
