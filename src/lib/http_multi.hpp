#pragma once
// Several HTTP requests in flight at once, driven on the calling thread through the client's
// transport (Transport::parallel). Each request is held to the rules of http::Client::send:
// the client's time limit, each request's body limit, plain http only to loopback hosts, the
// redirect policy and its log, cookies through the client's jar.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "lib/error.hpp"
#include "lib/http_client.hpp"
#include "lib/http_policy.hpp"

namespace tidewell::http {

class Multi {
 public:
  // How one request ended: exactly one of `response` (whatever its status) and `error` (no
  // response: connection, TLS, time limit, a body over the limit) is set.
  struct Outcome {
    std::uint64_t tag = 0;
    std::optional<Response> response;
    std::optional<Error> error;
  };

  // Drives up to `max_in_flight` (at least 1) requests at once, on at most that many
  // connections. `client` must outlive the driver; its jar is read when each hop starts and
  // written when it ends, on the calling thread only. Throws Error when the transport cannot
  // set up the driver.
  Multi(Client& client, std::size_t max_in_flight);
  ~Multi();
  Multi(const Multi&) = delete;
  Multi& operator=(const Multi&) = delete;

  // Starts `request`, to be reported under `tag`. Requires in_flight() < max_in_flight().
  // Throws Error, sending nothing, when a header value holds a control character, the URL is
  // plain http to a host that is not loopback, or the transport refuses the hop. A redirect
  // that http::Client::send would refuse ends the request with that error as its outcome.
  void start(const Request& request, std::uint64_t tag);

  // Runs the transfers until at least one request has ended (redirects are followed inside,
  // as http::Client::send does) and returns those that ended, in the order they did. Returns
  // nothing at once when no request is in flight. Throws Error when the transport itself fails,
  // and cancel::Stopped once the client's stop is requested (the requests in flight are then
  // abandoned with the driver).
  std::vector<Outcome> wait();

  std::size_t in_flight() const { return flights_.size(); }
  std::size_t max_in_flight() const { return max_in_flight_; }

 private:
  // A request in flight: the caller's tag, the hop being sent and what the policy remembers of
  // its chain. The transport knows each hop by the key of its request in `flights_`.
  struct InFlight {
    std::uint64_t tag;
    Request current;
    policy::Chain chain;
  };

  // Hands the current hop of the request under `key` to the transport. Throws Error.
  void start_hop(std::uint64_t key, const InFlight& flight);

  Client* client_;
  std::size_t max_in_flight_;
  std::unique_ptr<Exchanges> exchanges_;
  std::map<std::uint64_t, InFlight> flights_;
  std::uint64_t next_key_ = 0;
};

}  // namespace tidewell::http
