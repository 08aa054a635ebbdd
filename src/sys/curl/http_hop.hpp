#pragma once
// The parts of a hop that the libcurl transport's single exchanges (http.cpp) and its driver
// of several in flight (http_multi.cpp) share: the fixed setup of a libcurl handle, and one hop
// of a request with its time limit and body limit. Only src/sys/curl uses it.

#include <chrono>
#include <cstddef>
#include <memory>
#include <stop_token>
#include <string>

#include <curl/curl.h>

#include "sys/curl/http_trust.hpp"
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
  std::size_t received = 0;                    // body bytes so far, decoded
  bool too_large = false;
  bool interim = false;      // the last status line was of a 1xx response
  bool head_done = false;    // the header block of the final response is complete
  BodySink* sink = nullptr;  // when set, the body goes there and Response::body stays empty
  HeaderList headers;        // the request's header lines, handed to libcurl for this hop
};

// Makes sure libcurl is set up for the process, with SSLKEYLOGFILE removed from the process's
// environment first (no TLS secret is ever written to a file). Throws Error when it cannot be.
void init_libcurl();

// Gives `curl` what every transfer of the program uses: the user agent, no redirects followed
// by libcurl, http and https only, every content coding libcurl can undo, TLS verification
// with `certificates`, `error_buffer` (CURL_ERROR_SIZE bytes, which must outlive the handle),
// the body and header callbacks, and a progress callback that abandons the transfer once
// `stop` (which must outlive the handle) is requested. Throws Error when libcurl refuses a
// setting.
void setup_handle(CURL* curl, char* error_buffer, const Certificates& certificates, const std::stop_token& stop);

// Sets `curl` up for one hop of `request`: URL, method and body, the request's headers, the
// time left, and `hop` as receiver with the request's body limit. `request` and `hop` must
// outlive the transfer. Throws Error when libcurl cannot hold the headers.
void prepare_hop(CURL* curl, const Request& request, std::chrono::milliseconds time_left, Hop& hop);

// The response of a hop that libcurl ended with `rc`. Throws Error "error sending request for
// url (...)" with the cause from `error_buffer` (or libcurl's text for `rc`) when the transfer
// failed or the body outgrew the limit; when it failed on a certificate, a cause for a chosen
// CA file or folder that is not there (missing_certificates), then `certificates`' hint. Clears the handle's references
// to the hop's headers and body.
Response finish_hop(CURL* curl, CURLcode rc, const Request& request, Hop& hop, const char* error_buffer,
                    const Certificates& certificates);

// The driver of several hops in flight for a transport trusting `certificates`, abandoning
// them once `stop` is requested.
std::unique_ptr<Exchanges> make_exchanges(const Certificates& certificates, std::size_t max_in_flight,
                                          std::stop_token stop);

}  // namespace tidewell::http::detail
