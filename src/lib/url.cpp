#include "lib/url.hpp"

#include <boost/url/ipv4_address.hpp>
#include <boost/url/ipv6_address.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

// Boost.URL is used header-only: its sources are compiled here, once for the whole program.
#include <boost/url/src.hpp>

namespace tidewell::url {
namespace {

namespace urls = boost::urls;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_control_or_space(unsigned char c) { return c <= 0x20 || c == 0x7F; }

// Whether RFC 3986 lets `c` stand unencoded somewhere in a URL.
bool is_url_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  static constexpr std::string_view kAllowed = "-._~:/?#[]@!$&'()*+,;=%";
  return kAllowed.find(static_cast<char>(c)) != std::string_view::npos;
}

enum class Spaces { Refuse, Encode };

// `text` with the bytes a URL may not hold percent-encoded (lower-case hex, as the transport
// writes them), a "%" that starts no escape included; a space becomes "%20", or "+" in the
// query. Nothing when `text` holds a control character, or a space and `spaces` is Refuse.
std::optional<std::string> encode_lenient(std::string_view text, Spaces spaces) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  bool in_query = false;
  // Brackets belong around an IPv6 address in the authority; anywhere after it they are encoded.
  std::size_t authority_end = 0;
  if (const std::size_t slashes = text.find("//");
      slashes != std::string_view::npos && text.substr(0, slashes).find_first_of("/?#") == std::string_view::npos)
    authority_end = std::min(text.find_first_of("/?#", slashes + 2), text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == ' ' && spaces == Spaces::Encode) {
      out += in_query ? "+" : "%20";
      continue;
    }
    if (is_control_or_space(c)) return std::nullopt;
    if (c == '?') in_query = true;
    if (c == '#') in_query = false;
    const bool escape = c == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2]);
    const bool bracket = (c == '[' || c == ']') && i >= authority_end;
    if ((c == '%' && !escape) || (c != '%' && !is_url_char(c)) || bracket) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// One part of a numeric IPv4 host: decimal, octal after "0", hexadecimal after "0x".
std::optional<std::uint64_t> ipv4_part(std::string_view part) {
  int base = 10;
  if (part.size() > 1 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
    if (part.empty()) return 0;
  } else if (part.size() > 1 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  if (part.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value, base);
  if (ec != std::errc() || end != part.data() + part.size() || value > 0xFFFFFFFFu) return std::nullopt;
  return value;
}

// A host of one to four numeric parts ("127.1", "0x7f.0.0.1", "2130706433") as the dotted
// quad it stands for; nothing when it is a name or a part is out of range.
std::optional<urls::ipv4_address> numeric_ipv4(std::string_view host) {
  std::array<std::uint64_t, 4> parts{};
  std::size_t count = 0;
  for (std::size_t start = 0;;) {
    const std::size_t dot = host.find('.', start);
    if (count == parts.size()) return std::nullopt;
    auto value = ipv4_part(host.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (!value) return std::nullopt;
    parts[count++] = *value;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  std::uint64_t address = 0;
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (parts[i] > 0xFF) return std::nullopt;
    address |= parts[i] << (8 * (3 - i));
  }
  const std::uint64_t last = parts[count - 1];
  if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  address |= last;
  return urls::ipv4_address(static_cast<urls::ipv4_address::uint_type>(address));
}

// `path` with its "." and ".." segments removed (RFC 3986 section 5.2.4). Only literal dots
// count: "%2E%2E" is a name, so that an encoded segment (http::encode_path_segment) never
// climbs out of its folder.
std::string remove_dot_segments(std::string_view path) {
  std::string in(path);
  std::string out;
  auto drop_last_segment = [&] {
    const std::size_t slash = out.rfind('/');
    out.erase(slash == std::string::npos ? 0 : slash);
  };
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.erase(0, 3);
    } else if (in.starts_with("./")) {
      in.erase(0, 2);
    } else if (in.starts_with("/./")) {
      in.erase(0, 2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../")) {
      in.erase(0, 3);
      drop_last_segment();
    } else if (in == "/..") {
      in = "/";
      drop_last_segment();
    } else if (in == "." || in == "..") {
      in.clear();
    } else {
      const std::size_t end = in.find('/', in.front() == '/' ? 1 : 0);
      out.append(in, 0, end);
      in.erase(0, end);
    }
  }
  return out;
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      unsigned value = 0;
      std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
      out += static_cast<char>(value);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

enum class Parts { All, WithoutQuery, Authority };

// The text of `url`, or of some of its parts.
std::string compose(const Url& url, Parts parts) {
  std::string authority = url.userinfo + url.host + (url.port.empty() ? "" : ":" + url.port);
  if (parts == Parts::Authority) return authority;
  std::string text = url.scheme + "://" + authority + url.path;
  if (parts == Parts::WithoutQuery) return text;
  if (url.query) text += "?" + *url.query;
  if (url.fragment) text += "#" + *url.fragment;
  return text;
}

// A URL reference split into its five parts by the pattern of RFC 3986 appendix B, without
// checking them.
struct Split {
  std::optional<std::string_view> scheme;
  std::optional<std::string_view> authority;
  std::string_view path;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
};

Split split(std::string_view text) {
  Split out;
  if (const std::size_t hash = text.find('#'); hash != std::string_view::npos) {
    out.fragment = text.substr(hash + 1);
    text = text.substr(0, hash);
  }
  if (const std::size_t question = text.find('?'); question != std::string_view::npos) {
    out.query = text.substr(question + 1);
    text = text.substr(0, question);
  }
  if (const std::size_t colon = text.find(':');
      colon != std::string_view::npos && colon > 0 && text.substr(0, colon).find('/') == std::string_view::npos) {
    out.scheme = text.substr(0, colon);
    text = text.substr(colon + 1);
  }
  if (text.starts_with("//")) {
    const std::size_t end = text.find('/', 2);
    out.authority = text.substr(2, end == std::string_view::npos ? end : end - 2);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end);
  }
  out.path = text;
  return out;
}

// Whether `host` (a host as written, not in brackets) is a registered name or an IPv4 address
// by RFC 3986's grammar: unreserved characters, sub-delimiters and percent-escapes.
bool is_reg_name(std::string_view host) {
  static constexpr std::string_view kAllowed = "-._~!$&'()*+,;=%";
  for (char c : host) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && kAllowed.find(c) == std::string_view::npos) return false;
  }
  return true;
}

// Whether a decoded host can name a machine: no space, control character or character that
// would end the host or be read as a separator (the transport's own hostname check), so that
// "ex%41mple.com" is "exAmple.com" but "a%2Fb" is no host.
bool is_host_name(std::string_view host) {
  static constexpr std::string_view kRefused = "/:#?!@{}[]\\$'\"^`*<>=;,+&()%";
  for (char ch : host) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_control_or_space(c) || kRefused.find(ch) != std::string_view::npos) return false;
  }
  return true;
}

// `text` (which passed encode_lenient) as an absolute URL in the form the transport sends, or
// nothing when it is not one with a host and a port of at most 65535. Boost.URL checks the
// text by RFC 3986's grammar with the host set aside: version 1.81 reads a name that starts
// like an IPv4 address ("127.0.0.1.evil.example") as that address and the rest as the path,
// so the host is taken apart and checked here.
std::optional<Url> normalised(std::string_view text) {
  const Split parts = split(text);
  if (!parts.scheme || !parts.authority) return std::nullopt;
  std::string_view host_port = *parts.authority;
  std::string_view userinfo;
  if (const std::size_t at = host_port.rfind('@'); at != std::string_view::npos) {
    userinfo = host_port.substr(0, at + 1);
    host_port.remove_prefix(at + 1);
    // One "@" ends the user information; another before it is no URL.
    if (userinfo.find('@') != at) return std::nullopt;
  }
  std::string_view host = host_port;
  std::optional<std::string_view> port;
  const std::size_t close = host_port.starts_with("[") ? host_port.find(']') : 0;
  if (close == std::string_view::npos) return std::nullopt;
  if (const std::size_t colon = host_port.find(':', close); colon != std::string_view::npos) {
    host = host_port.substr(0, colon);
    port = host_port.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;

  // The whole URL by the grammar, with a plain name standing in for the host.
  std::string probe = std::string(*parts.scheme) + "://" + std::string(userinfo) + "h" +
                      (port ? ":" + std::string(*port) : "") + std::string(parts.path) +
                      (parts.query ? "?" + std::string(*parts.query) : "") +
                      (parts.fragment ? "#" + std::string(*parts.fragment) : "");
  auto view = urls::parse_uri(probe);
  // The stand-in must come back as the host, or the grammar read the authority otherwise.
  if (!view || view->encoded_host() != "h") return std::nullopt;

  Url out;
  out.scheme = std::string(view->scheme());
  for (char& c : out.scheme)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (host.front() == '[') {
    if (host.back() != ']') return std::nullopt;
    auto v6 = urls::parse_ipv6_address(host.substr(1, host.size() - 2));
    if (!v6) return std::nullopt;
    out.host = "[" + v6->to_string() + "]";
  } else {
    if (!is_reg_name(host)) return std::nullopt;
    out.host = percent_decoded(host);
    if (!is_host_name(out.host)) return std::nullopt;
    if (auto v4 = numeric_ipv4(out.host)) out.host = v4->to_string();
  }
  if (port && !port->empty()) {
    unsigned long number = 0;
    auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), number);
    if (ec != std::errc() || end != port->data() + port->size() || number > 65535) return std::nullopt;
    out.port = std::to_string(number);
  }
  out.path = remove_dot_segments(view->encoded_path());
  if (out.path.empty()) out.path = "/";
  if (view->has_query()) out.query = std::string(view->encoded_query());
  if (view->has_fragment()) out.fragment = std::string(view->encoded_fragment());
  out.has_credentials = !view->encoded_user().empty() || !view->encoded_password().empty();
  out.userinfo = std::string(userinfo);
  out.text = compose(out, Parts::All);
  return out;
}

std::optional<Url> parse_normalised(std::string_view text) {
  auto encoded = encode_lenient(text, Spaces::Refuse);
  if (!encoded) return std::nullopt;
  return normalised(*encoded);
}

}  // namespace

std::string Url::port_or_default() const {
  if (!port.empty()) return port;
  if (scheme == "https") return "443";
  if (scheme == "http") return "80";
  return "";
}

std::optional<Url> parse(std::string_view text) {
  try {
    return parse_normalised(text);
  } catch (...) {
    return std::nullopt;  // out of memory
  }
}

std::optional<Url> resolve(std::string_view base, std::string_view location) {
  try {
    auto from = parse_normalised(base);
    if (!from) return std::nullopt;
    auto encoded = encode_lenient(location, Spaces::Encode);
    if (!encoded) return std::nullopt;
    const Split ref = split(*encoded);
    // RFC 3986 section 5.2.2 on the encoded parts; normalised() checks the result and removes
    // its dot segments.
    std::string target;
    if (ref.scheme) {
      target = *encoded;
    } else {
      target = from->scheme + "://";
      std::string path;
      std::optional<std::string> query;
      if (ref.query) query = std::string(*ref.query);
      if (ref.authority) {
        target += std::string(*ref.authority);
        path = std::string(ref.path);
      } else {
        target += compose(*from, Parts::Authority);
        if (ref.path.empty()) {
          path = from->path;
          if (!ref.query) query = from->query;
        } else if (ref.path.front() == '/') {
          path = std::string(ref.path);
        } else {
          path = from->path.substr(0, from->path.rfind('/') + 1) + std::string(ref.path);
        }
      }
      target += path;
      if (query) target += "?" + *query;
      if (ref.fragment) target += "#" + std::string(*ref.fragment);
    }
    auto out = normalised(target);
    if (!out || (out->scheme != "http" && out->scheme != "https")) return std::nullopt;
    return out;
  } catch (...) {
    return std::nullopt;
  }
}

std::string origin_of(std::string_view text) {
  auto u = parse(text);
  if (!u) return "";
  return u->scheme + "://" + u->host + ":" + u->port_or_default();
}

std::string without_query(std::string_view text) {
  std::optional<Url> u = parse(text);
  try {
    if (u) return compose(*u, Parts::WithoutQuery);
    return std::string(text.substr(0, text.find_first_of("?#")));
  } catch (...) {
    return {};
  }
}

}  // namespace tidewell::url
