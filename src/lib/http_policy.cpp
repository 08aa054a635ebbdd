#include "lib/http_policy.hpp"

#include <spdlog/logger.h>

#include "lib/loopback.hpp"
#include "lib/url.hpp"

namespace tidewell::http::policy {
namespace {

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void remove_header(Headers& headers, std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return equals_ignoring_case(h.first, name); });
}

// Refuses `url` when it is plain http to a host that is not loopback: nothing, not even the
// connection, may leave this machine unencrypted.
void require_secure(const std::string& url, bool redirected) {
  auto parsed = url::parse(url);
  if (!parsed) return;  // the transport reports the bad URL itself
  if (parsed->scheme != "http") return;
  if (loopback::is_loopback_host(parsed->host)) return;
  throw Error(std::string(redirected ? "Could not follow the redirect to " : "Could not send a request to ") +
                  url::without_query(url),
              {"plain http is allowed to loopback hosts only"});
}

// The target of the redirect `response` (to `current`), when it has one that resolves.
std::optional<std::string> redirect_target(const Request& current, const Response& response) {
  if (!is_redirect(response.status)) return std::nullopt;
  auto location = response.header("Location");
  if (!location) return std::nullopt;
  auto target = url::resolve(current.url, *location);
  if (!target) return std::nullopt;
  return target->text;
}

}  // namespace

Error request_error(const Request& request, std::string cause) {
  return Error("error sending request for url (" + url::without_query(request.url) + ")", {std::move(cause)});
}

std::string body_too_large(std::size_t limit) {
  return "the response body is larger than " + std::to_string(limit) + " bytes";
}

void check_request(const Request& request) {
  // A header value with a line break would end the header line and could add headers of its
  // own (a token file is read untrimmed): such a request is refused before anything is sent.
  for (const auto& [name, value] : request.headers) {
    for (char ch : value) {
      unsigned char c = static_cast<unsigned char>(ch);
      if ((c < 0x20 && c != '\t') || c == 0x7F)
        throw Error("The value of the request header " + name + " holds a control character and cannot be sent");
    }
  }
  require_secure(request.url, false);
}

Chain::Chain(const Request& first, std::chrono::milliseconds time_limit)
    : first_origin(url::origin_of(first.url)), deadline(std::chrono::steady_clock::now() + time_limit) {}

Request with_cookies(const Request& request, const cookie_jar::CookieJar& jar) {
  Request hop = request;
  std::string cookies = jar.cookie_header(request.url);
  if (!cookies.empty()) hop.headers.emplace_back("Cookie", std::move(cookies));
  return hop;
}

std::chrono::milliseconds time_left(const Request& request, const Chain& chain) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(chain.deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) throw request_error(request, "operation timed out");
  return left;
}

void store_cookies(const Response& response, cookie_jar::CookieJar& jar) {
  for (const auto& [name, value] : response.headers)
    if (equals_ignoring_case(name, "Set-Cookie")) jar.store(response.url, value);
}

bool is_followed(const Request& current, const Response& response, const Chain& chain) {
  return chain.followed < 2 && redirect_target(current, response).has_value();
}

std::optional<Request> next_hop(const Request& current, const Response& response, Chain& chain, spdlog::logger& log) {
  auto target = redirect_target(current, response);
  if (!target) return std::nullopt;
  if (++chain.followed > 2) return std::nullopt;

  require_secure(*target, true);
  const bool keeps_body = response.status == 307 || response.status == 308;
  const bool leaves_origin = url::origin_of(*target) != chain.first_origin;
  if (current.method == Method::Post && keeps_body && leaves_origin)
    throw Error("Could not follow the redirect to " + url::without_query(*target),
                {"a " + std::to_string(response.status) +
                 " would resend the request body to an origin it was not addressed to"});

  log.info("Redirecting to " + url::without_query(*target));
  Request next = current;
  if (next.method == Method::Post && !keeps_body) {
    next.method = Method::Get;
    next.body.reset();
    remove_header(next.headers, "Content-Type");
    remove_header(next.headers, "Content-Length");
  }
  if (leaves_origin) remove_header(next.headers, "Authorization");
  next.url = std::move(*target);
  return next;
}

}  // namespace tidewell::http::policy
