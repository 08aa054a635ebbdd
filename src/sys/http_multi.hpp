#pragma once
// Several HTTP requests in flight at once, driven on the calling thread through libcurl's
// multi interface. Each transfer is set up like those of an http::Client (trust, user agent,
// redirect policy and its log, the client's time limit, each request's body limit, plain http
// only to loopback hosts, cookies through the client's jar); requests to one
// host share one HTTP/2 connection when the server offers it, otherwise they use up to the
// in-flight limit of kept-alive HTTP/1.1 connections.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "lib/error.hpp"
#include "sys/http.hpp"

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
  // written when it ends, on the calling thread only. Throws Error when libcurl cannot be
  // set up.
  Multi(Client& client, std::size_t max_in_flight);
  ~Multi();
  Multi(const Multi&) = delete;
  Multi& operator=(const Multi&) = delete;

  // Starts `request`, to be reported under `tag`. Requires in_flight() < max_in_flight().
  // Throws Error, sending nothing, when a header value holds a control character, the URL is
  // plain http to a host that is not loopback, or libcurl refuses the transfer. A redirect
  // that http::Client::send would refuse ends the request with that error as its outcome.
  void start(const Request& request, std::uint64_t tag);

  // Runs the transfers until at least one request has ended (redirects are followed inside,
  // as http::Client::send does) and returns those that ended, in the order they did. Returns
  // nothing at once when no request is in flight. Throws Error when libcurl itself fails.
  std::vector<Outcome> wait();

  std::size_t in_flight() const { return in_flight_; }
  std::size_t max_in_flight() const { return max_in_flight_; }

 private:
  struct Transfer;
  // libcurl's multi handle, kept out of this header so that its users need not compile
  // libcurl's.
  struct Handle;

  // Sets up the next hop of `transfer` and hands it to libcurl. Throws Error.
  void begin_hop(Transfer& transfer);
  void release(Transfer& transfer);

  Client* client_;
  std::size_t max_in_flight_;
  std::size_t in_flight_ = 0;
  std::unique_ptr<Handle> multi_;
  std::vector<std::unique_ptr<Transfer>> transfers_;
};

}  // namespace tidewell::http
