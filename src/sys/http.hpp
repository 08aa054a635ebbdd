#pragma once
// The HTTP transport: the platform's side of an exchange, one hop at a time. It sends one
// request as it is given (after a fixed browser user agent), follows no redirect, undoes gzip
// and deflate, verifies TLS with the certificates the settings trust, keeps connections alive
// and enforces the time and body limits it is handed. A hop to a loopback host
// (loopback::is_loopback_host) goes directly, never through a proxy, so that nothing sent to
// this machine (a password over plain http) reaches a proxy; a hop to any other host goes
// through the proxy the platform's usual settings name, as other programs' requests do. No
// secret of a TLS connection is ever written anywhere, whatever a setting asks. Everything a hop is decided by (the
// redirect policy, cookies, header checks, plain http only to loopback hosts, the time left of
// a chain) is the client's (lib/http_client, lib/http_policy), the same on every platform.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "lib/error.hpp"
#include "lib/http_message.hpp"

namespace tidewell::http {

// The certificates the user points the program at, as the settings give them; each nothing
// when unset. Which of them wins, and what is trusted when none is set, is the transport's
// search order; a request that fails on a certificate names what was trusted and the setting
// that chose it.
struct Trust {
  std::optional<std::string> ca_bundle;  // CURL_CA_BUNDLE: a file of CA certificates
  std::optional<std::string> cert_file;  // SSL_CERT_FILE: the same, second in line
  std::optional<std::string> cert_dir;   // SSL_CERT_DIR: a folder of CA certificates
};

// Several hops in flight at once, driven on the calling thread; hops to one host share one
// HTTP/2 connection when the server offers it, otherwise they use up to the in-flight limit
// of kept-alive HTTP/1.1 connections.
class Exchanges {
 public:
  // How one hop ended: exactly one of `response` (whatever its status) and `error` is set.
  struct Ended {
    std::uint64_t tag = 0;
    std::optional<Response> response;
    std::optional<Error> error;
  };

  virtual ~Exchanges() = default;

  // Starts `request` (copied) as one hop with `time_left` to finish, reported under `tag`.
  // Requires fewer hops in flight than the limit the set was made with. Throws Error, sending
  // nothing, when the transport refuses the hop.
  virtual void start(const Request& request, std::chrono::milliseconds time_left, std::uint64_t tag) = 0;

  // Runs the hops until at least one has ended and returns those that ended, in the order they
  // did; an ended hop has the error Transport::exchange() would have thrown. Returns nothing
  // at once when no hop is in flight, and as soon as the transport's stop is requested (with
  // what ended meanwhile, maybe nothing). Throws Error when the transport itself fails.
  virtual std::vector<Ended> wait() = 0;
};

class Transport {
 public:
  virtual ~Transport() = default;

  // Sends `request` as one hop, which must end within `time_left`. Returns the response
  // whatever its status, its URL the request's, its body decoded. Throws Error "error sending
  // request for url (<url without its query>)" when no whole response came (a bad URL, the
  // connection, TLS, the time limit, a body over request.body_limit once decoded: the transfer
  // stops there); on a certificate failure its last cause says which certificates were trusted
  // and how to change them, after one saying so when a CA file or folder named by a setting
  // does not exist. No message carries a header value.
  virtual Response exchange(const Request& request, std::chrono::milliseconds time_left) = 0;

  // What a streamed hop does with the body once the head is in.
  enum class Body { Read, Skip };
  using HeadCheck = std::function<Body(const Response& head)>;
  using BodyReader = std::function<void(const Response& head, std::istream& body)>;

  // Sends `request` as exchange() does, under the same limits, and once the head is in asks
  // `check` about it (status, URL, headers; body empty): Skip drops the body as it comes; Read
  // calls `read` once with the head and a stream of the body, decoded as it arrives and held
  // in memory about 64 KiB at a time whatever its size, which `read` reads as far as it wants
  // (the transfer stops where it stops). Uses connections of its own, not exchange()'s.
  // Returns the head. Throws Error as exchange() does, also when the transfer fails while
  // `read` reads (the stream then ends early, as a cut body would; the error is thrown once
  // `read` returns, in place of whatever `read` threw); otherwise rethrows what `read` throws.
  virtual Response exchange_streamed(const Request& request, std::chrono::milliseconds time_left,
                                     const HeadCheck& check, const BodyReader& read) = 0;

  // A driver of up to `max_in_flight` (at least 1) hops at once, on at most that many
  // connections of its own. The transport must outlive it. Throws Error when it cannot be set
  // up.
  virtual std::unique_ptr<Exchanges> parallel(std::size_t max_in_flight) = 0;
};

// The platform's transport, trusting the certificates `trust` names. Once `stop` is requested,
// every hop in flight or started later, of any kind, is abandoned within about a second (its
// error is the one of a failed transfer) and Exchanges::wait returns at once. Throws Error when
// it cannot be set up.
std::unique_ptr<Transport> make_transport(const Trust& trust, std::stop_token stop = {});

}  // namespace tidewell::http
