#pragma once
// The parts of an HTTP exchange that the one-request client (http.hpp) and the driver of
// several requests in flight (http_multi.hpp) share: the fixed setup of a libcurl handle, the
// checks before a request is sent, one hop of a request with its cookies, time limit and body
// limit, and our redirect policy. Only src/platform uses it.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <curl/curl.h>
#include <spdlog/logger.h>

#include "lib/cookie_jar.hpp"
#include "sys/http.hpp"

namespace tidewell::http::detail {

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// Where the body of a streamed hop goes instead of Response::body.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // Takes `n` bytes of the body; or returns false to leave them with libcurl, which then holds
  // the transfer until it is resumed (curl_easy_pause with CURLPAUSE_CONT) and hands the same
  // bytes again.
  virtual bool take(const char* data, std::size_t n) = 0;
};

// What one hop collects while libcurl runs it.
struct Hop {
  Response response;
  std::size_t body_limit = kDefaultBodyLimit;  // the request's, set by prepare_hop
  std::size_t received = 0;  // body bytes so far, decoded
  bool too_large = false;
  bool interim = false;    // the last status line was of a 1xx response
  bool head_done = false;  // the header block of the final response is complete
  BodySink* sink = nullptr;  // when set, the body goes there and Response::body stays empty
  HeaderList headers;  // the request's header lines, handed to libcurl for this hop
};

// Gives `curl` what every transfer of the program uses: the user agent, no redirects followed
// by libcurl, http and https only, every content coding libcurl can undo, TLS verification
// with the CA bundle named by CURL_CA_BUNDLE or SSL_CERT_FILE (and SSL_CERT_DIR), read now,
// `error_buffer` (CURL_ERROR_SIZE bytes, which must outlive the handle) and the body and
// header callbacks. Throws Error when libcurl refuses a setting.
void setup_handle(CURL* curl, char* error_buffer, const Trust& trust);

// Checks `request` before anything of it is sent. Throws Error when a header value holds a
// control character (a line break would end the header line and could add headers of its
// own), and "Could not send a request to <url>" when the URL is plain http to a host that is
// not loopback (loopback::is_loopback_host).
void check_request(const Request& request);

// What the redirect policy remembers of a chain of hops.
struct Chain {
  // The chain that begins with `first`.
  explicit Chain(const Request& first);
  std::string first_origin;  // scheme://host:port of the first URL
  std::size_t followed = 0;  // redirects met so far
};

// Sets `curl` up for one hop of `request`: URL, method and body, the request's headers then
// the jar's cookies for the URL, the time left until `deadline`, and `hop` as receiver with
// the request's body limit.
// `request` and `hop` must outlive the transfer. Throws Error "error sending request for url
// (...)" when the deadline has passed.
void prepare_hop(CURL* curl, const Request& request, cookie_jar::CookieJar& jar, Hop& hop,
                 std::chrono::steady_clock::time_point deadline);

// The response of a hop that libcurl ended with `rc`, after which the cookies it sets are
// stored in `jar` (which applies the Secure rules to a plain-http response). Throws Error "error sending request for url (...)" with the cause from
// `error_buffer` (or libcurl's text for `rc`) when the transfer failed or the body outgrew
// the limit; when it failed on a certificate, `trust`'s certificate_hint follows as a second
// cause. Clears the handle's references to the hop's headers and body.
Response finish_hop(CURL* curl, CURLcode rc, const Request& request, cookie_jar::CookieJar& jar, Hop& hop,
                    const char* error_buffer, const Trust& trust);

// Whether next_hop() acts on `response` (with its status and headers; its body is not looked
// at): a redirect that is followed or refused rather than handed back as the answer.
bool is_followed(const Request& current, const Response& response, const Chain& chain);

// The next request of a chain when `response` (to `current`) is a redirect that is followed:
// the first and second redirect with a Location that resolves to http or https; 301, 302 and
// 303 turn a POST into a GET without body; Authorization is dropped once the target leaves the
// origin of the chain's first URL. Logs each followed redirect at info on `log`. Advances
// `chain`. Nothing when `response` is the answer. Throws Error "Could not follow the redirect
// to <url>", sending nothing more, when the target is plain http to a host that is not
// loopback, or when a 307 or 308 would carry a POST body to another origin than the first.
std::optional<Request> next_hop(const Request& current, const Response& response, Chain& chain,
                                spdlog::logger& log);

}  // namespace tidewell::http::detail
