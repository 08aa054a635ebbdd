#pragma once
// The one retry rule of the service's requests: at most three requests for one thing; after
// each failed one that another request follows, a fresh sign-in, or, when the session signed in
// less than a minute ago, a short pause instead (a sign-in would likely meet the same failure
// and only spend the account's sign-ins). The last failure is kept as the cause of "Max tries
// exceeded".

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "lib/error.hpp"

namespace tidewell::service {

class Session;

// Requests made for one thing at most.
inline constexpr int kMaxRequests = 3;

// A sign-in younger than this is not repeated after a failed request.
inline constexpr std::chrono::seconds kFreshSignIn{60};

// The pause before the next request instead of a sign-in, after `failures` failed requests
// (1 s after the first, 2 s after the second).
constexpr std::chrono::milliseconds retry_pause(int failures) {
  return std::chrono::milliseconds(failures <= 1 ? 1000 : 2000);
}

// A request that failed in a way another request after a sign-in may mend: no response, a
// body that does not read, an answer without the data asked for. Thrown by an attempt.
class RequestFailed : public Error {
 public:
  explicit RequestFailed(std::string message, std::vector<std::string> causes = {})
      : Error(std::move(message), std::move(causes)) {}
};

// The requests made so far for one thing and the last failure.
class Tries {
 public:
  // Counts a request that is about to be sent.
  void start() { ++made_; }
  // Records the failure of the last request.
  void failed(const Error& cause) { last_ = cause; }
  // True when no further request may be made.
  bool exhausted() const { return made_ >= kMaxRequests; }
  int made() const { return made_; }
  // "Max tries exceeded", caused by the last failure.
  Error exceeded() const;

 private:
  int made_ = 0;
  std::optional<Error> last_;
};

// Runs `attempt` (which returns the result or throws RequestFailed) under the rule: after a
// failed attempt, when another may follow, recover() first. Returns the first result. Throws
// "Max tries exceeded" caused by the last failure, the sign-in's Error, or any other Error of
// `attempt` unchanged; cancel::Stopped instead of any of them once the session's stop has been
// requested (a failure then is the transfer abandoned, never retried).
template <typename Attempt>
auto with_retries(Session& session, Attempt&& attempt) -> decltype(attempt());

// What comes between `failures` failed requests and the next one: a pause of
// retry_pause(failures), waited out on the session's clock, when `session` signed in less than
// kFreshSignIn ago, else a sign-in.
// Throws the sign-in's Error; cancel::Stopped once the session's stop has been requested.
void recover(Session& session, int failures);

// Throws cancel::Stopped when the session's stop has been requested.
void throw_if_stopped(Session& session);

template <typename Attempt>
auto with_retries(Session& session, Attempt&& attempt) -> decltype(attempt()) {
  Tries tries;
  for (;;) {
    tries.start();
    try {
      return attempt();
    } catch (const RequestFailed& failure) {
      throw_if_stopped(session);
      tries.failed(failure);
    }
    if (tries.exhausted()) throw tries.exceeded();
    recover(session, tries.made());
  }
}

}  // namespace tidewell::service
