#pragma once
// A transport that answers from a script instead of the network, for unit tests of what lies
// above it (the redirect policy, cookies, limits, the retry rule). Each URL has a queue of
// answers, taken one per hop; every hop is recorded as the transport was handed it (its
// cookies included). A URL with no answer left fails as a refused connection would.

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sys/http.hpp"

namespace tidewell::testing {

class ScriptedTransport : public http::Transport {
 public:
  struct Answer {
    long status = 200;
    http::Headers headers;
    std::string body;
    // When set, the hop fails with "error sending request for url (...)" and this cause, as
    // one with no response does.
    std::optional<std::string> failure;
  };

  // What the transport was handed for one hop.
  struct Hop {
    http::Request request;
    std::chrono::milliseconds time_left{};
    bool streamed = false;
    bool parallel = false;
  };

  // The script and the record, shared with every driver the transport makes; a test keeps it
  // to read the record after handing the transport to a client.
  struct Script {
    std::map<std::string, std::deque<Answer>> answers;
    std::vector<Hop> hops;
    std::vector<http::Transport::Body> checks;  // what each streamed hop's check answered
  };

  explicit ScriptedTransport(std::shared_ptr<Script> script) : script_(std::move(script)) {}

  // Queues `answer` for the next hop to `url` (exactly as the hop names it).
  static void answer(Script& script, const std::string& url, Answer answer);
  // A redirect answer to `location`.
  static Answer redirect(long status, const std::string& location, http::Headers more = {});

  // The script's answer for `request`; a body over the request's limit fails the hop.
  http::Response exchange(const http::Request& request, std::chrono::milliseconds time_left) override;
  // The same, the body handed to `read` from memory unless `check` skips it.
  http::Response exchange_streamed(const http::Request& request, std::chrono::milliseconds time_left,
                                   const HeadCheck& check, const BodyReader& read) override;
  // Hops started are answered in the order they were started, one per wait().
  std::unique_ptr<http::Exchanges> parallel(std::size_t max_in_flight) override;

  // The answer for one hop, recorded with `streamed` and `parallel`. Throws the hop's Error.
  http::Response take(const http::Request& request, std::chrono::milliseconds time_left, bool streamed, bool parallel);

 private:
  std::shared_ptr<Script> script_;
};

}  // namespace tidewell::testing
