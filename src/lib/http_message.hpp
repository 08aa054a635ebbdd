#pragma once
// What an HTTP exchange is made of, for the client, its policy and every transport: the
// request as the program writes it, the response as it comes back, and the limits every
// request is held to.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tidewell::http {

inline constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/93.0.4577.82 Safari/537.36";

// How long a request may take, redirects and bodies included, unless a test shortens it.
inline constexpr std::chrono::milliseconds kTimeLimit{60000};

// The largest response body a request accepts unless it names its own limit, counted after
// content encodings are undone (so a small compressed body cannot grow without bound): room
// for any sign-in page or timeline, low enough that a hostile answer costs little.
inline constexpr std::size_t kDefaultBodyLimit = std::size_t{4} << 20;  // 4 MiB

using Headers = std::vector<std::pair<std::string, std::string>>;

enum class Method { Get, Post };

struct Request {
  Method method = Method::Get;
  std::string url;                             // absolute http or https URL
  Headers headers;                             // sent in this order, after the transport's own
  std::optional<std::string> body;             // POST only
  std::size_t body_limit = kDefaultBodyLimit;  // largest response body accepted, decoded
};

struct Response {
  long status = 0;
  std::string url;   // the URL that gave this response (the last one of a redirect chain)
  Headers headers;   // of the final response, in order, names as received
  std::string body;  // raw bytes (content encodings already undone)

  // The first header named `name` (case-insensitive), or nothing.
  std::optional<std::string> header(std::string_view name) const;
  // The body decoded to UTF-8 by its Content-Type charset (text::decode). Never throws.
  std::string text() const;
};

// Whether two header names (or content codings) are equal but for ASCII letter case.
bool equals_ignoring_case(std::string_view a, std::string_view b);

// Returns `text` as one URL path segment: letters, digits and "-._~" as they are, every other
// byte percent-encoded, and "." or ".." fully encoded, so a value from outside cannot point a
// request at another path.
std::string encode_path_segment(std::string_view text);

}  // namespace tidewell::http
