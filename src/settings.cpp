#include "settings.hpp"

#include <cstdlib>

#include "platform/dotenv.hpp"

namespace tidewell::settings {
namespace {

// Whether a variable set to empty text counts as a value or as not set.
enum class Empty { Kept, Unset };

// With SERVICE_ORIGIN set to empty text the result is nothing; with WORKING_PATH set so, it is an
// empty string.
std::optional<std::string> read(const char* name, Empty empty) {
  const char* value = std::getenv(name);
  if (!value || (empty == Empty::Unset && !*value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

Settings from_environment() {
  Settings s;
  s.username = read("CHURCH_USERNAME", Empty::Kept);
  s.password = read("CHURCH_PASSWORD", Empty::Kept);
  s.working_path = read("WORKING_PATH", Empty::Kept);
  s.service_origin = read("SERVICE_ORIGIN", Empty::Unset);
  s.identity_origin = read("IDENTITY_ORIGIN", Empty::Unset);
  s.certificates.curl_ca_bundle = read("CURL_CA_BUNDLE", Empty::Unset);
  s.certificates.ssl_cert_file = read("SSL_CERT_FILE", Empty::Unset);
  s.certificates.ssl_cert_dir = read("SSL_CERT_DIR", Empty::Unset);
  s.log_filter = read("TIDEWELL_LOG", Empty::Kept);
  s.parallel_requests = read("TIDEWELL_PARALLEL_REQUESTS", Empty::Kept);
  s.test_http_timeout_ms = read("TIDEWELL_TEST_HTTP_TIMEOUT_MS", Empty::Unset);
  // Presence alone counts here, so even an empty NO_COLOR gives true.
  s.no_color = std::getenv("NO_COLOR") != nullptr;
  s.home = read("HOME", Empty::Unset);
  return s;
}

Settings load() {
  dotenv::load();
  return from_environment();
}

}  // namespace tidewell::settings
