#include "lib/cookie_file.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/cookie_date.hpp"
#include "lib/error.hpp"
#include "lib/json.hpp"
#include "lib/set_cookie.hpp"
#include "lib/text.hpp"

namespace tidewell::cookie_file {
namespace {

using cookie_jar::Cookie;

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The cookie as a Set-Cookie text: what the file keeps of its attributes.
std::string raw_cookie(const Cookie& c) {
  std::string out = c.name + "=" + c.value;
  if (c.http_only) out += "; HttpOnly";
  if (c.same_site) out += "; SameSite=" + *c.same_site;
  if (c.partitioned) out += "; Partitioned";
  if (c.secure) out += "; Secure";
  if (c.path_from_attribute) out += "; Path=" + c.path;
  if (!c.host_only) out += "; Domain=" + c.domain;
  if (c.max_age) out += "; Max-Age=" + std::to_string(*c.max_age);
  if (c.expires_attribute) out += "; Expires=" + cookie_date::format_http_date(*c.expires_attribute);
  return out;
}

}  // namespace

std::string record_line(const Cookie& c) {
  const std::string raw = raw_cookie(c);
  if (!text::is_valid_utf8(raw) || !text::is_valid_utf8(c.path) || !text::is_valid_utf8(c.domain))
    throw Error("Could not write a cookie record", {"the cookie is not valid UTF-8"});
  nlohmann::ordered_json record;
  record["raw_cookie"] = raw;
  record["path"] = nlohmann::ordered_json::array({c.path, c.path_from_attribute});
  if (c.host_only)
    record["domain"] = {{"HostOnly", c.domain}};
  else if (c.domain.empty())
    record["domain"] = "Empty";
  else
    record["domain"] = {{"Suffix", c.domain}};
  if (c.expires)
    record["expires"] = {{"AtUtc", cookie_date::format_rfc3339(*c.expires)}};
  else
    record["expires"] = "SessionEnd";
  return record.dump() + "\n";
}

std::optional<Cookie> read_record(std::string_view line) {
  nlohmann::json record;
  try {
    record = nlohmann::json::parse(line);
  } catch (const nlohmann::json::exception& e) {
    throw Error(json::reader_error_text(e));
  }
  json::Members m(record, "the record");

  Cookie cookie;
  const std::string raw = m.string("raw_cookie");
  if (m.ok() && set_cookie::has_forbidden_control(raw)) m.fail("raw_cookie", "holds a control character");
  if (m.ok()) {
    auto parsed = set_cookie::parse(raw);
    if (parsed)
      cookie_jar::apply_attributes(cookie, std::move(*parsed));
    else
      m.fail("raw_cookie", "is not a cookie");
  }

  if (const nlohmann::json* path = m.required("path")) {
    if (path->is_array() && path->size() == 2 && (*path)[0].is_string() && (*path)[1].is_boolean()) {
      cookie.path = (*path)[0].get<std::string>();
      cookie.path_from_attribute = (*path)[1].get<bool>();
    } else {
      m.refuse("path", "a [path, boolean] pair", *path);
    }
  }

  bool has_domain = true;
  if (const nlohmann::json* domain = m.required("domain")) {
    if (domain->is_object() && domain->size() == 1 && domain->begin().value().is_string() &&
        (domain->begin().key() == "HostOnly" || domain->begin().key() == "Suffix")) {
      cookie.host_only = domain->begin().key() == "HostOnly";
      cookie.domain = ascii_lower(domain->begin().value().get<std::string>());
      if (cookie.domain.empty()) has_domain = false;
    } else if (*domain == "NotPresent" || *domain == "Empty") {
      has_domain = false;
    } else {
      m.refuse("domain", "{\"HostOnly\": host}, {\"Suffix\": domain}, \"NotPresent\" or \"Empty\"", *domain);
    }
  }

  if (const nlohmann::json* expires = m.required("expires")) {
    if (expires->is_object() && expires->size() == 1 && expires->contains("AtUtc") && (*expires)["AtUtc"].is_string()) {
      cookie.expires = cookie_date::parse_rfc3339((*expires)["AtUtc"].get<std::string>());
      if (!cookie.expires) m.fail("expires", "holds no valid UTC time");
    } else if (*expires != "SessionEnd") {
      m.refuse("expires", "{\"AtUtc\": time} or \"SessionEnd\"", *expires);
    }
  }

  m.check();
  if (!has_domain) return std::nullopt;
  return cookie;
}

std::vector<Cookie> read_text(std::string_view content, std::string_view shown) {
  std::vector<Cookie> out;
  size_t line_number = 0;
  for (size_t start = 0; start < content.size();) {
    size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    const std::string_view line = content.substr(start, end - start);
    start = end + 1;
    ++line_number;
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    try {
      if (auto cookie = read_record(line)) out.push_back(std::move(*cookie));
    } catch (const Error& e) {
      throw Error::wrap(fmt::format("Line {} of the cookie file {} is not a cookie record", line_number, shown), e);
    }
  }
  return out;
}

std::string text(const std::vector<Cookie>& cookies) {
  std::string content;
  for (const Cookie& c : cookies) {
    try {
      content += record_line(c);
    } catch (const Error&) {
      // Not valid UTF-8: the file is UTF-8 text, so this cookie stays in memory only.
    }
  }
  return content;
}

}  // namespace tidewell::cookie_file
