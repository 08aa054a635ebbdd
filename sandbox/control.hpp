#pragma once
// The control API through which tests and benchmarks steer a running sandbox: plain HTTP on a
// loopback port of its own, so that steering never shows in the service's counters.
//
//   GET  /health                  "ok"
//   GET  /counters                {"start": n, "introspect": n, ...} calls per endpoint
//   GET  /requests[?endpoint=E]   logged requests: endpoint, method, target, headers, body
//   GET  /in_flight               {"timeline": {"now": n, "max": m}} timeline requests being
//                                 answered, and the most at one moment since the last reset
//   POST /reset                   clears counters, the request log, armed faults and the
//                                 in-flight maximum
//   POST /faults                  {"endpoint": E, "kind": K, "count": 1, "delay_ms": 0, "hops": 0,
//                                  "bytes": 0}
//   GET  /issued                  the secrets handed out so far (see Backend::issued)
//   GET  /mission                 the mission summary (missionId, persons, candidates, ...)
//   POST /mission                 a fixture {"missionId"?, "persons" | "peopleResponse", "timelines"?}
//   POST /generate                {"seed", "persons", "zones", "candidates", "missionId"} (all optional)
//   POST /revoke                  forgets every session and token
//
// Errors are answered with status 400 and {"error": message}.

#include "backend.hpp"
#include "mission.hpp"

namespace httplib {
class Server;
}

namespace tidewell::sandbox {

// Adds the control routes to `server`; /generate starts from `defaults` for members not given.
void mount_control(httplib::Server& server, Backend& backend, const MissionOptions& defaults);

}  // namespace tidewell::sandbox
