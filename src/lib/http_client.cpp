#include "lib/http_client.hpp"

#include <exception>
#include <istream>
#include <optional>

#include "lib/http_policy.hpp"

namespace tidewell::http {

Client::Client(cookie_jar::CookieJar& jar, spdlog::logger& log, const Trust& trust)
    : Client(make_transport(trust), jar, log) {}

Client::Client(std::unique_ptr<Transport> transport, cookie_jar::CookieJar& jar, spdlog::logger& log)
    : transport_(std::move(transport)), jar_(&jar), log_(&log) {}

Client::~Client() = default;

Response Client::send(const Request& request) {
  policy::check_request(request);
  policy::Chain chain(request, time_limit_);
  Request current = request;
  for (;;) {
    Response response = transport_->exchange(policy::with_cookies(current, *jar_), policy::time_left(current, chain));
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
    Response head = transport_->exchange_streamed(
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
    policy::store_cookies(head, *jar_);
    if (thrown) std::rethrow_exception(thrown);
    if (answered) return;
    std::optional<Request> next = policy::next_hop(current, head, chain, *log_);
    if (!next) return;  // not reached: a skipped body is one of a redirect that is followed
    current = std::move(*next);
  }
}

}  // namespace tidewell::http
