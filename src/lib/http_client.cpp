#include "lib/http_client.hpp"

#include <exception>
#include <istream>
#include <optional>

#include "lib/http_policy.hpp"
#include "sys/cancel.hpp"

namespace tidewell::http {

Client::Client(cookie_jar::CookieJar& jar, spdlog::logger& log, const Trust& trust, std::stop_token stop)
    : Client(make_transport(trust, stop), jar, log, stop) {}

Client::Client(std::unique_ptr<Transport> transport, cookie_jar::CookieJar& jar, spdlog::logger& log,
               std::stop_token stop)
    : transport_(std::move(transport)), stop_(std::move(stop)), jar_(&jar), log_(&log) {}

Client::~Client() = default;

void Client::throw_if_stopped() const {
  if (stop_requested()) throw cancel::Stopped();
}

namespace {

// Runs one hop; a failure that came of the stop being requested is the stop.
template <typename Hop>
auto stoppable(const Client& client, Hop&& hop) -> decltype(hop()) {
  client.throw_if_stopped();
  try {
    return hop();
  } catch (const cancel::Stopped&) {
    throw;
  } catch (const Error&) {
    client.throw_if_stopped();
    throw;
  }
}

}  // namespace

Response Client::send(const Request& request) {
  policy::check_request(request);
  policy::Chain chain(request, time_limit_);
  Request current = request;
  for (;;) {
    Response response = stoppable(*this, [&] {
      return transport_->exchange(policy::with_cookies(current, *jar_), policy::time_left(current, chain));
    });
    policy::store_cookies(response, *jar_);
    std::optional<Request> next = policy::next_hop(current, response, chain, *log_);
    if (!next) return response;
    current = std::move(*next);
  }
}

void Client::send_streamed(const Request& request, const BodyReader& read) {
  policy::check_request(request);
  policy::Chain chain(request, time_limit_);
  Request current = request;
  for (;;) {
    // What the reader throws waits until the hop has ended and its cookies are stored; an
    // error of the transfer itself takes its place.
    std::exception_ptr thrown;
    bool answered = false;
    Response head = stoppable(*this, [&] {
      return transport_->exchange_streamed(
          policy::with_cookies(current, *jar_), policy::time_left(current, chain),
          [&](const Response& h) {
            return policy::is_followed(current, h, chain) ? Transport::Body::Skip : Transport::Body::Read;
          },
          [&](const Response& h, std::istream& body) {
            answered = true;
            try {
              read(h, body);
            } catch (...) {
              thrown = std::current_exception();
            }
          });
    });
    policy::store_cookies(head, *jar_);
    // A body cut short by the stop reads as damaged; the stop is what happened.
    if (thrown) throw_if_stopped();
    if (thrown) std::rethrow_exception(thrown);
    if (answered) return;
    std::optional<Request> next = policy::next_hop(current, head, chain, *log_);
    if (!next) return;  // not reached: a skipped body is one of a redirect that is followed
    current = std::move(*next);
  }
}

}  // namespace tidewell::http
