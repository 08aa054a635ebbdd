#include "lib/cookie_jar.hpp"

#include <boost/url/ipv4_address.hpp>

#include <algorithm>
#include <limits>
#include <memory>
#include <unordered_map>

#include "lib/cookie_date.hpp"
#include "lib/cookie_file.hpp"
#include "lib/public_suffix.hpp"
#include "lib/text.hpp"
#include "lib/url.hpp"

namespace tidewell::cookie_jar {
namespace {

// ---- URLs ------------------------------------------------------------------------------

struct RequestUrl {
  std::string scheme;  // lower case
  std::string host;    // lower case
  std::string path;    // as it appears in the URL, "/" when empty
  bool host_is_ip = false;
};

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<RequestUrl> parse_request_url(std::string_view text) {
  auto url = url::parse(text);
  if (!url || url->host.empty()) return std::nullopt;
  RequestUrl out;
  out.scheme = url->scheme;
  if (out.scheme != "http" && out.scheme != "https") return std::nullopt;
  out.host = ascii_lower(url->host);
  out.path = url->path;
  out.host_is_ip = out.host.front() == '[' || boost::urls::parse_ipv4_address(out.host).has_value();
  return out;
}

// ---- matching (RFC 6265 sections 5.1.3 and 5.1.4) --------------------------------------

// Whether `host` domain-matches `domain` (`host` may not be an IP address for a suffix match).
bool domain_match(std::string_view host, bool host_is_ip, std::string_view domain) {
  if (host == domain) return true;
  if (host_is_ip || domain.empty() || host.size() <= domain.size()) return false;
  return host.substr(host.size() - domain.size()) == domain && host[host.size() - domain.size() - 1] == '.';
}

bool domain_match(const RequestUrl& request, std::string_view domain) {
  return domain_match(request.host, request.host_is_ip, domain);
}

std::string default_path(std::string_view uri_path) {
  if (uri_path.empty() || uri_path.front() != '/') return "/";
  const size_t last = uri_path.rfind('/');
  if (last == 0) return "/";
  return std::string(uri_path.substr(0, last));
}

bool path_match(std::string_view request_path, std::string_view cookie_path) {
  if (request_path == cookie_path) return true;
  if (request_path.size() <= cookie_path.size() || request_path.substr(0, cookie_path.size()) != cookie_path)
    return false;
  return cookie_path.back() == '/' || request_path[cookie_path.size()] == '/';
}

bool expired(const Cookie& cookie, clock::Instant now) { return cookie.expires && *cookie.expires <= now; }

bool same_identity(const Cookie& a, const Cookie& b) {
  return a.name == b.name && a.domain == b.domain && a.path == b.path;
}

// RFC 6265bis section 5.7: a cookie from a plain-http response may not replace or shadow a
// Secure cookie of the same name whose domain overlaps its own and whose path holds its path.
bool shadows_secure(const std::vector<Cookie>& cookies, const Cookie& incoming) {
  return std::any_of(cookies.begin(), cookies.end(), [&](const Cookie& c) {
    return c.secure && c.name == incoming.name &&
           (domain_match(incoming.domain, false, c.domain) || domain_match(c.domain, false, incoming.domain)) &&
           path_match(incoming.path, c.path);
  });
}

// Evicts the oldest cookies (the front of `cookies`, which is kept in order of creation)
// until no domain holds more than kMaxCookiesPerDomain and the jar no more than kMaxCookies.
void enforce_limits(std::vector<Cookie>& cookies) {
  std::unordered_map<std::string, std::size_t> per_domain;
  for (const Cookie& c : cookies) ++per_domain[c.domain];
  std::size_t total = cookies.size();
  std::vector<bool> evict(cookies.size(), false);
  for (std::size_t i = 0; i < cookies.size(); ++i) {
    std::size_t& count = per_domain[cookies[i].domain];
    if (count > kMaxCookiesPerDomain) {
      evict[i] = true;
      --count;
      --total;
    }
  }
  for (std::size_t i = 0; i < cookies.size() && total > kMaxCookies; ++i) {
    if (!evict[i]) {
      evict[i] = true;
      --total;
    }
  }
  std::size_t index = 0;
  std::erase_if(cookies, [&](const Cookie&) { return evict[index++]; });
}

}  // namespace

void apply_attributes(Cookie& cookie, set_cookie::SetCookie parsed) {
  cookie.name = std::move(parsed.name);
  cookie.value = std::move(parsed.value);
  cookie.secure = parsed.secure;
  cookie.http_only = parsed.http_only;
  cookie.same_site = std::move(parsed.same_site);
  cookie.partitioned = parsed.partitioned;
  cookie.max_age = parsed.max_age;
  cookie.expires_attribute = parsed.expires;
}

CookieJar::CookieJar(const clock::Clock& clock) : clock_(&clock) {}

void CookieJar::store(std::string_view request_url, std::string_view set_cookie) {
  try {
    if (set_cookie::has_forbidden_control(set_cookie)) return;
    auto parsed = set_cookie::parse(set_cookie);
    if (!parsed) return;
    const auto request = parse_request_url(request_url);
    if (!request) return;
    const bool secure_request = request->scheme == "https";
    if (parsed->secure && !secure_request) return;
    const clock::Instant now = clock_->now();

    Cookie cookie;
    cookie.created = now;
    if (parsed->max_age) {
      const std::int64_t delta = *parsed->max_age;
      cookie.expires = delta <= 0 ? cookie_date::from_unix_seconds(std::numeric_limits<std::int64_t>::min())
                                  : cookie_date::later_by(now, delta);
    } else if (parsed->expires) {
      cookie.expires = parsed->expires;
    }

    std::string domain = parsed->domain.value_or("");
    if (!domain.empty() && public_suffix::is_public_suffix(domain)) {
      if (domain != request->host) return;
      domain.clear();
    }
    if (!domain.empty()) {
      if (!domain_match(*request, domain)) return;
      // An IP address is only ever matched by itself: such a cookie is host-only.
      cookie.host_only = request->host_is_ip;
      cookie.domain = request->host_is_ip ? request->host : domain;
    } else {
      cookie.host_only = true;
      cookie.domain = request->host;
    }
    if (parsed->path && !parsed->path->empty() && parsed->path->front() == '/') {
      cookie.path = *parsed->path;
      cookie.path_from_attribute = true;
    } else {
      cookie.path = default_path(request->path);
    }
    apply_attributes(cookie, std::move(*parsed));
    // The jar file is UTF-8 text: a cookie it could not hold is not held at all, so what the
    // jar sends and what the next start finds agree.
    if (!text::is_valid_utf8(cookie.name) || !text::is_valid_utf8(cookie.value) ||
        !text::is_valid_utf8(cookie.domain) || !text::is_valid_utf8(cookie.path) ||
        (cookie.same_site && !text::is_valid_utf8(*cookie.same_site)))
      return;
    if (!secure_request && shadows_secure(cookies_, cookie)) return;

    auto old =
        std::find_if(cookies_.begin(), cookies_.end(), [&](const Cookie& c) { return same_identity(c, cookie); });
    if (old != cookies_.end()) {
      cookie.created = old->created;
      *old = std::move(cookie);
    } else {
      cookies_.push_back(std::move(cookie));
    }
    std::erase_if(cookies_, [&](const Cookie& c) { return expired(c, now); });
    enforce_limits(cookies_);
  } catch (...) {
    // Out of memory is the only way here; the cookie is dropped like an ignored one.
  }
}

std::string CookieJar::cookie_header(std::string_view request_url) const {
  const auto request = parse_request_url(request_url);
  if (!request) return "";
  const clock::Instant now = clock_->now();
  std::vector<const Cookie*> matching;
  for (const Cookie& c : cookies_) {
    if (expired(c, now)) continue;
    if (c.host_only ? request->host != c.domain : !domain_match(*request, c.domain)) continue;
    if (!path_match(request->path, c.path)) continue;
    if (c.secure && request->scheme != "https") continue;
    matching.push_back(&c);
  }
  std::stable_sort(matching.begin(), matching.end(), [](const Cookie* a, const Cookie* b) {
    if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
    return a->created < b->created;
  });
  std::string header;
  for (const Cookie* c : matching) {
    if (!header.empty()) header += "; ";
    header += c->name + "=" + c->value;
  }
  return header;
}

void CookieJar::clear() { cookies_.clear(); }

std::string CookieJar::to_text() const { return cookie_file::text(cookies_); }

void CookieJar::load_text(std::string_view content, std::string_view shown) {
  std::vector<Cookie> read = cookie_file::read_text(content, shown);
  const clock::Instant now = clock_->now();
  // A later line for the same cookie replaces the earlier one in its place, found through an
  // index rather than a scan, so a long file loads in linear time.
  std::vector<Cookie> loaded;
  loaded.reserve(read.size());
  std::unordered_map<std::string, std::size_t> index;
  for (Cookie& cookie : read) {
    cookie.created = now;
    std::string key = cookie.name + '\0' + cookie.domain + '\0' + cookie.path;
    auto [it, inserted] = index.try_emplace(std::move(key), loaded.size());
    if (inserted)
      loaded.push_back(std::move(cookie));
    else
      loaded[it->second] = std::move(cookie);
  }
  std::erase_if(loaded, [&](const Cookie& c) { return expired(c, now); });
  enforce_limits(loaded);
  cookies_ = std::move(loaded);
}

}  // namespace tidewell::cookie_jar
