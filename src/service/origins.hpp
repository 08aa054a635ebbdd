#pragma once
// The two web origins the program talks to: the referral-management service and the
// identity provider, from the settings SERVICE_ORIGIN and IDENTITY_ORIGIN or the build's
// defaults.

#include <optional>
#include <string>

namespace tidewell::origins {

struct Origins {
  std::string service;   // e.g. "https://zuzedazi.church.example" (no path, no final slash)
  std::string identity;  // e.g. "https://id.church.example"

  // Takes the values of SERVICE_ORIGIN and IDENTITY_ORIGIN (nullopt when unset), falling
  // back to the build's defaults. Throws Error when a value is not an origin (scheme, host,
  // optional port; no path, query or credentials), or is not https while its host is not a
  // loopback address.
  static Origins from_settings(const std::optional<std::string>& service, const std::optional<std::string>& identity);
};

// The build's defaults for SERVICE_ORIGIN and IDENTITY_ORIGIN.
const char* default_service_origin();
const char* default_identity_origin();

// What an origin error's cause shows of the form expected.
inline constexpr const char* kOriginForm =
    "an origin is written https://host[:port] (http://host[:port] for a loopback host)";

// Checks and normalises one origin value (a final "/" is dropped). Throws Error naming
// `setting` and quoting a short excerpt of the value when it is refused, kOriginForm as its
// cause.
std::string parse_origin(const std::string& setting, const std::string& value);

// The host of the IDENTITY_ORIGIN value `identity` (or of the default when nullopt), shown in
// the account prompts. Never throws: an unusable value falls back to the default's host.
std::string identity_domain(const std::optional<std::string>& identity);

}  // namespace tidewell::origins
