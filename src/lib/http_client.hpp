#pragma once
// The HTTP client: requests sent through one transport for the whole run (connections kept
// alive and reused) under the program's policy (lib/http_policy): our own redirect policy, a
// per-request time limit and body limit, plain http only to loopback hosts, and cookies
// through the shared cookie jar.

#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <stop_token>

#include "lib/cookie_jar.hpp"
#include "lib/http_message.hpp"
#include "sys/http.hpp"

namespace spdlog {
class logger;
}

namespace tidewell::http {

class Client {
 public:
  // Builds the client on the platform's transport (make_transport), trusting the certificates
  // `trust` names, around `jar`, which must outlive it; followed redirects are logged on `log`,
  // which must outlive it too. Once `stop` is requested, the transfers in flight are abandoned
  // and every request fails with cancel::Stopped. Throws Error when the transport cannot be set
  // up.
  Client(cookie_jar::CookieJar& jar, spdlog::logger& log, const Trust& trust = {}, std::stop_token stop = {});
  // The same on `transport` (a test's), which abandons its transfers on `stop` as it sees fit.
  Client(std::unique_ptr<Transport> transport, cookie_jar::CookieJar& jar, spdlog::logger& log,
         std::stop_token stop = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends `request`, following the first and second redirect (301, 302, 303, 307, 308 with
  // a Location); a third redirect response is returned as the response. 301/302/303 after a
  // POST continue as GET without body; Authorization is dropped once the chain leaves the
  // origin of the first URL. Each followed redirect is logged at info on the client's log.
  // Every hop sends the jar's cookies for its URL and stores the cookies its response sets.
  // The whole chain, bodies included, must finish within the time limit, and no body may
  // exceed the request's body limit. Returns the final response whatever its status.
  // Throws Error when a request fails without a response (bad URL, a header value holding a
  // control character, connection, TLS, time limit), when its body outgrows the limit (the
  // transfer stops there), when a hop would go to plain http on a host that is not loopback
  // (refused before any connection), and when a 307 or 308 would carry a POST body to an
  // origin other than the one it was addressed to. The message carries no header values.
  // Throws cancel::Stopped instead when the client's stop was requested before or while the
  // request was out.
  Response send(const Request& request);

  // Reads the final response's body as a stream.
  using BodyReader = std::function<void(const Response& head, std::istream& body)>;

  // Sends `request` as send() does, under the same rules and limits, but hands the answer's
  // body to `read` as it arrives instead of keeping it: `read` is called once, with the answer
  // (status, URL and headers; its body empty) and a stream of the body, which it reads as far
  // as it wants; the transfer stops where it stops. The body waits in memory a chunk of about
  // 64 KiB at a time, whatever its size; bodies of followed redirects are dropped as they come.
  // The transfer runs on the calling thread while `read` reads, on connections that are not
  // those of send().
  // Throws Error as send() does, also when the transfer fails while `read` reads (the stream
  // then ends early, as a cut body would, and the error is thrown once `read` returns, in place
  // of whatever `read` threw); otherwise rethrows what `read` throws. Throws cancel::Stopped
  // as send() does.
  void send_streamed(const Request& request, const BodyReader& read);

  // Shortens the time limit (for tests).
  void set_time_limit_for_testing(std::chrono::milliseconds limit) { time_limit_ = limit; }

  // The transport, the jar, the time limit and the log, for requests driven elsewhere on the
  // client's behalf (http::Multi), which follow the same rules as send().
  Transport& transport() const { return *transport_; }
  cookie_jar::CookieJar& jar() const { return *jar_; }
  std::chrono::milliseconds time_limit() const { return time_limit_; }
  spdlog::logger& log() const { return *log_; }
  // Whether the client's stop has been requested. Thread-safe.
  bool stop_requested() const { return stop_.stop_requested(); }
  // Throws cancel::Stopped when the client's stop has been requested.
  void throw_if_stopped() const;

 private:
  std::unique_ptr<Transport> transport_;
  std::stop_token stop_;
  // Only ever used from the thread that calls send(): commands run one at a time on the
  // main thread, so the jar needs no lock.
  cookie_jar::CookieJar* jar_;
  spdlog::logger* log_;
  std::chrono::milliseconds time_limit_ = kTimeLimit;
};

}  // namespace tidewell::http
