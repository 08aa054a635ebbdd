#pragma once
// The HTTP client: one libcurl handle for the whole run (connections kept alive and reused),
// a fixed browser user agent, our own redirect policy, a per-request time limit and body
// limit, TLS with verification always on, plain http only to loopback hosts, and cookies
// through the shared cookie jar.

#include <chrono>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lib/cookie_jar.hpp"

namespace spdlog {
class logger;
}

namespace tidewell::http {

inline constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/93.0.4577.82 Safari/537.36";

inline constexpr std::chrono::milliseconds kTimeLimit{60000};

// The largest response body a request accepts unless it names its own limit, counted after
// content encodings are undone (so a small compressed body cannot grow without bound): room
// for any sign-in page or timeline, low enough that a hostile answer costs little.
inline constexpr std::size_t kDefaultBodyLimit = std::size_t{4} << 20;  // 4 MiB

using Headers = std::vector<std::pair<std::string, std::string>>;

enum class Method { Get, Post };

struct Request {
  Method method = Method::Get;
  std::string url;                  // absolute http or https URL
  Headers headers;                  // sent in this order, after the client's own
  std::optional<std::string> body;  // POST only
  std::size_t body_limit = kDefaultBodyLimit;  // largest response body accepted, decoded
};

struct Response {
  long status = 0;
  std::string url;    // the URL that gave this response (the last one of a redirect chain)
  Headers headers;    // of the final response, in order, names as received
  std::string body;   // raw bytes (content encodings already undone)

  // The first header named `name` (case-insensitive), or nothing.
  std::optional<std::string> header(std::string_view name) const;
  // The body decoded to UTF-8 by its Content-Type charset (text::decode). Never throws.
  std::string text() const;
  // The body read as JSON. Throws Error "error decoding response body: ..." when it is not;
  // the message gives the kind of fault and its byte offset, never bytes of the body.
  nlohmann::json json() const;
};

// The certificates a client trusts: a bundle file and a folder of certificates, each empty
// for libcurl's default (the system's store).
struct Trust {
  std::string ca_file;
  std::string ca_dir;
  // Added as the last cause of a request that fails on a certificate (one that does not
  // verify, a CA file that cannot be read): which certificates were trusted and how to change
  // them. Nothing is added when it is empty.
  std::string certificate_hint;
};

// libcurl's own CA file and folder, used for what Trust leaves empty (the system's store);
// each empty when libcurl has none built in. Never throws.
std::string default_ca_file();
std::string default_ca_dir();

class Client {
 public:
  // Builds the client around `jar`, which must outlive it; followed redirects are logged on
  // `log`, which must outlive it too. Certificates are trusted as `trust` says. Throws Error
  // when libcurl cannot be set up.
  Client(cookie_jar::CookieJar& jar, spdlog::logger& log, Trust trust = {});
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
  Response send(const Request& request);

  // Reads the final response's body as a stream.
  using BodyReader = std::function<void(const Response& head, std::istream& body)>;

  // Sends `request` as send() does, under the same rules and limits, but hands the answer's
  // body to `read` as it arrives instead of keeping it: `read` is called once, with the answer
  // (status, URL and headers; its body empty) and a stream of the body, which it reads as far
  // as it wants; the transfer stops where it stops. The body waits in memory a chunk of about
  // 64 KiB at a time, whatever its size; bodies of followed redirects are dropped as they come.
  // The transfer runs on the calling thread while `read` reads (through a multi handle of the
  // client's own, so its connections are not those of send()).
  // Throws Error as send() does, also when the transfer fails while `read` reads (the stream
  // then ends early, as a cut body would, and the error is thrown once `read` returns, in place
  // of whatever `read` threw); otherwise rethrows what `read` throws.
  void send_streamed(const Request& request, const BodyReader& read);

  // Shortens the time limit (for tests).
  void set_time_limit_for_testing(std::chrono::milliseconds limit) { time_limit_ = limit; }

  // The jar, the time limit and the log, for transfers driven elsewhere on the client's behalf
  // (http_multi), which follow the same rules as send().
  cookie_jar::CookieJar& jar() const { return *jar_; }
  std::chrono::milliseconds time_limit() const { return time_limit_; }
  spdlog::logger& log() const { return *log_; }
  const Trust& trust() const { return trust_; }

 private:
  // Sends one request of a chain, with the jar's cookies; stores the cookies it sets.
  Response perform(const Request& request, std::chrono::steady_clock::time_point deadline);

  // The libcurl handle and its error buffer, kept out of this header so that its users need
  // not compile libcurl's.
  struct Handle;
  std::unique_ptr<Handle> handle_;
  // Only ever used from the thread that calls send(): commands run one at a time on the
  // main thread, so the jar needs no lock.
  cookie_jar::CookieJar* jar_;
  spdlog::logger* log_;
  std::chrono::milliseconds time_limit_ = kTimeLimit;
  Trust trust_;
};

// Returns `text` as one URL path segment: letters, digits and "-._~" as they are, every other
// byte percent-encoded, and "." or ".." fully encoded, so a value from outside cannot point a
// request at another path.
std::string encode_path_segment(std::string_view text);

}  // namespace tidewell::http
