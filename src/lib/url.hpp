#pragma once
// URLs read, taken apart and resolved for every module that looks inside one (the origin
// settings, the cookie jar, the redirect policy), through Boost.URL. A URL is read the way the
// HTTP transport sends it: scheme in lower case, host as written (its letter case kept, a final
// dot kept, percent-escapes decoded, an IPv4 address in any of its numeric forms written as a
// dotted quad, an IPv6 address in its shortest form), the port as a plain number, dot segments
// of the path removed and an empty path made "/".

#include <optional>
#include <string>
#include <string_view>

namespace tidewell::url {

// An absolute URL, taken apart. Every part is as it appears in the normalised URL (still
// percent-encoded), but for the host, which is decoded.
struct Url {
  std::string scheme;                   // lower case, e.g. "https"
  std::string host;                     // e.g. "Example.org", "127.0.0.1", "[::1]"; may be empty
  std::string port;                     // digits, empty when the URL names none
  std::string path;                     // "/" at least
  std::optional<std::string> query;     // without its "?"; nothing when the URL has none
  std::optional<std::string> fragment;  // without its "#"
  bool has_credentials = false;         // a user name or password before the host
  std::string userinfo;                 // "user:password@" as written, empty when there is none
  std::string text;                     // the whole normalised URL

  // The port, or the scheme's default one for http and https ("80", "443"); empty otherwise.
  std::string port_or_default() const;
};

// `text` read as an absolute URL (scheme, "//", authority), or nothing when it is not one: a
// space or control character anywhere, no scheme, no authority, a port over 65535. Bytes a
// URL may not hold but that the transport sends as they are (beyond ASCII, "\", "^", "|", a
// "%" not followed by two hex digits, ...) are percent-encoded first. Never throws.
std::optional<Url> parse(std::string_view text);

// The reference `location` (a redirect's Location value) resolved against `base` by RFC 3986,
// as a browser would: spaces and bytes a URL may not hold are percent-encoded first (a space
// in the query as "+"). Nothing when `base` is no URL, `location` does not resolve, or the
// result is not http or https. Never throws.
std::optional<Url> resolve(std::string_view base, std::string_view location);

// scheme://host:port of `text`, with the scheme's default port filled in; empty when `text` is
// no URL. Two URLs are of one origin when these are equal. Never throws.
std::string origin_of(std::string_view text);

// `text` without its query and fragment, for logs and error messages (a query may hold a code
// or a token); when `text` is no URL, everything before its first "?" or "#". Never throws.
std::string without_query(std::string_view text);

}  // namespace tidewell::url
