#include "service/origins.hpp"

#include "lib/error.hpp"
#include "lib/loopback.hpp"
#include "lib/text.hpp"
#include "lib/url.hpp"

#ifndef TIDEWELL_DEFAULT_SERVICE_ORIGIN
#define TIDEWELL_DEFAULT_SERVICE_ORIGIN "https://zuzedazi.church.example"
#endif
#ifndef TIDEWELL_DEFAULT_IDENTITY_ORIGIN
#define TIDEWELL_DEFAULT_IDENTITY_ORIGIN "https://id.church.example"
#endif

namespace tidewell::origins {
namespace {

// An empty setting counts as unset.
std::string setting_or(const std::optional<std::string>& value, const char* fallback) {
  return value && !value->empty() ? *value : fallback;
}

}  // namespace

const char* default_service_origin() { return TIDEWELL_DEFAULT_SERVICE_ORIGIN; }
const char* default_identity_origin() { return TIDEWELL_DEFAULT_IDENTITY_ORIGIN; }

std::string parse_origin(const std::string& setting, const std::string& value) {
  // The value may come from a .env file of any size: it is quoted by a short excerpt.
  const std::string shown = "'" + text::excerpt(value) + "'";
  auto refused = [&](const std::string& what) {
    return Error(setting + " " + what + ": " + shown, {std::string(kOriginForm)});
  };
  std::optional<url::Url> url = url::parse(value);
  if (!url) throw refused("is not a valid origin");
  // A query or fragment that is present but empty passes, and the text returned below leaves it
  // out.
  if (url->query.value_or("") != "" || url->fragment.value_or("") != "" || url->has_credentials || url->path != "/")
    throw refused("must be an origin (scheme, host and port only)");
  if (url->scheme != "https" && !(url->scheme == "http" && loopback::is_loopback_host(url->host)))
    throw refused("must use https (plain http is allowed for loopback hosts only)");
  return url->scheme + "://" + url->host + (url->port.empty() ? "" : ":" + url->port);
}

Origins Origins::from_settings(const std::optional<std::string>& service, const std::optional<std::string>& identity) {
  return Origins{parse_origin("SERVICE_ORIGIN", setting_or(service, TIDEWELL_DEFAULT_SERVICE_ORIGIN)),
                 parse_origin("IDENTITY_ORIGIN", setting_or(identity, TIDEWELL_DEFAULT_IDENTITY_ORIGIN))};
}

std::string identity_domain(const std::optional<std::string>& identity) {
  std::string origin;
  try {
    origin = parse_origin("IDENTITY_ORIGIN", setting_or(identity, TIDEWELL_DEFAULT_IDENTITY_ORIGIN));
  } catch (const Error&) {
    // Used unparsed, so the build's default must itself contain "://" for the search below.
    origin = TIDEWELL_DEFAULT_IDENTITY_ORIGIN;
  }
  auto start = origin.find("://") + 3;
  auto end = origin.find(':', start);
  return origin.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace tidewell::origins
