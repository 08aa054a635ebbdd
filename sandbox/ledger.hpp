#pragma once
// What tests steer and read back: faults armed for the next calls of an endpoint, the number
// of calls per endpoint, and a log of the requests with their headers and bodies.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace httplib {
struct Request;
}

namespace tidewell::sandbox {

// Endpoint names: "start" (GET /), "hop" (a redirect hop before the start page),
// "introspect", "identify", "answer", "idp_callback" (the success link), "callback" (the
// service's sign-in callback), "authtoken", "people", "timeline".
const std::vector<std::string>& endpoint_names();

struct Fault {
  std::string kind;         // see Ledger::arm
  int remaining = 1;        // calls still to be hit
  int delay_ms = 0;         // waited before the call is answered (or dropped)
  int hops = 0;             // "redirects": number of redirects before the start page
  std::uint64_t bytes = 0;  // "huge", "deep": length of the body (0: 512 MiB, 120 MiB)
  int skip = 0;             // calls answered normally before the fault's calls begin
  // Instead of the next `remaining` calls: the first call of each request target (the first
  // request for each person's timeline, say), for as long as the fault stays armed.
  bool first_per_target = false;
};

class Ledger {
 public:
  // Counts a call of `endpoint`, appends the request to the log (the newest 20000 are kept)
  // and returns the armed fault that applies to this call, if any, using up one of its calls.
  std::optional<Fault> record(const std::string& endpoint, const httplib::Request& req);

  // Arms `fault` for the next fault.remaining calls of `endpoint`, replacing one armed before.
  // Kinds for every endpoint: "reset" (connection dropped without a response), "slow"
  // (answered normally after delay_ms), "not_json" (an HTML body), "error" (status 500 and a
  // JSON error object), "cut" (the normal answer, but the connection drops halfway through
  // its body), "stall" (the same, except that the body first stalls for delay_ms), "bad_utf8"
  // (the normal answer with an ill-formed UTF-8 sequence after its first double quote, or at
  // its end when it has none) and "huge" (status 200 and a body of `bytes` bytes: the start
  // of a people list followed by blanks, never closed), "deep" (the normal answer with one
  // more element before its last "]": an object whose one member "deep" is arrays nested so
  // deep that the body grows to `bytes` bytes, 0: 120 MiB; a compressible body, so it goes out
  // gzip-encoded to a client that accepts gzip). Also "redirects" and "no_token" for start; "refuse" for answer;
  // "no_token", "token_no_dot" and "token_number" for authtoken; "object" (a JSON object
  // instead of the array) for timeline. Throws std::invalid_argument for an unknown endpoint
  // or kind, or a negative count or delay.
  void arm(const std::string& endpoint, Fault fault);

  // {"start": n, ...} for every endpoint name.
  nlohmann::json counters() const;
  // The logged requests, oldest first, of one endpoint or (empty name) of all: objects with
  // "endpoint", "method", "target", "headers" (name -> value) and "body".
  nlohmann::json requests(const std::string& endpoint) const;
  // Clears counters, the log and every armed fault.
  void reset();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::size_t> counts_;
  std::map<std::string, Fault> faults_;
  std::map<std::string, std::set<std::string>> seen_targets_;  // of first_per_target faults
  std::deque<nlohmann::json> log_;
};

}  // namespace tidewell::sandbox
