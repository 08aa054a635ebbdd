#pragma once
// The rules every request of the program is held to, whichever transport carries it: the
// checks before anything is sent (header values, plain http only to loopback hosts), the
// cookies a hop sends and stores, the time left of a chain of hops, and the redirect policy
// (which redirects are followed, what a followed one keeps of the request). The client
// (lib/http_client) and the driver of several requests (lib/http_multi) apply them around the
// transport's hops (sys/http).

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "lib/cookie_jar.hpp"
#include "lib/error.hpp"
#include "lib/http_message.hpp"

namespace spdlog {
class logger;
}

namespace tidewell::http::policy {

// The error of a request that failed without a response: "error sending request for url
// (<url without its query>)" with `cause`.
Error request_error(const Request& request, std::string cause);

// The cause of a request whose body outgrew `limit` bytes.
std::string body_too_large(std::size_t limit);

// Checks `request` before anything of it is sent. Throws Error when a header value holds a
// control character (a line break would end the header line and could add headers of its
// own), and "Could not send a request to <url>" when the URL is plain http to a host that is
// not loopback (loopback::is_loopback_host).
void check_request(const Request& request);

// What the policy remembers of a chain of hops.
struct Chain {
  // The chain that begins with `first` now and must end within `time_limit`.
  Chain(const Request& first, std::chrono::milliseconds time_limit);
  std::string first_origin;  // scheme://host:port of the first URL
  std::size_t followed = 0;  // redirects met so far
  std::chrono::steady_clock::time_point deadline;
};

// `request` as its hop is sent: its headers, then the jar's cookies for its URL.
Request with_cookies(const Request& request, const cookie_jar::CookieJar& jar);

// The time the chain has left for the hop of `request`. Throws Error "error sending request
// for url (...)" (operation timed out) when none is left.
std::chrono::milliseconds time_left(const Request& request, const Chain& chain);

// Stores in `jar` the cookies `response` sets (the jar applies the Secure rules to a
// plain-http response).
void store_cookies(const Response& response, cookie_jar::CookieJar& jar);

// Whether next_hop() acts on `response` (with its status and headers; its body is not looked
// at): a redirect that is followed or refused rather than handed back as the answer.
bool is_followed(const Request& current, const Response& response, const Chain& chain);

// The next request of a chain when `response` (to `current`) is a redirect that is followed:
// the first and second redirect (301, 302, 303, 307, 308) with a Location that resolves to
// http or https; 301, 302 and 303 turn a POST into a GET without body; Authorization is
// dropped once the target leaves the origin of the chain's first URL. Logs each followed
// redirect at info on `log`. Advances `chain`. Nothing when `response` is the answer. Throws
// Error "Could not follow the redirect to <url>", sending nothing more, when the target is
// plain http to a host that is not loopback, or when a 307 or 308 would carry a POST body to
// another origin than the first.
std::optional<Request> next_hop(const Request& current, const Response& response, Chain& chain, spdlog::logger& log);

}  // namespace tidewell::http::policy
