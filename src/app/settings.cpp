#include "app/settings.hpp"

#include <cstdlib>

#include "lib/dotenv.hpp"

namespace tidewell::settings {
namespace {

enum class Empty { Kept, Unset };

std::optional<std::string> read(const char* name, Empty empty) {
  const char* value = std::getenv(name);
  if (!value || (empty == Empty::Unset && !*value)) return std::nullopt;
  return std::string(value);
}

// Every variable that from_environment() reads.
constexpr const char* kNames[] = {
    "CHURCH_USERNAME", "CHURCH_PASSWORD", "WORKING_PATH", "SERVICE_ORIGIN", "IDENTITY_ORIGIN",
    "CURL_CA_BUNDLE", "SSL_CERT_FILE", "SSL_CERT_DIR", "TIDEWELL_LOG", "TIDEWELL_PARALLEL_REQUESTS",
    "TIDEWELL_TEST_HTTP_TIMEOUT_MS", "NO_COLOR", "HOME"};

}  // namespace

bool Settings::came_from_dotenv(std::string_view name) const {
  for (const std::string& n : from_dotenv)
    if (n == name) return true;
  return false;
}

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
  s.no_color = std::getenv("NO_COLOR") != nullptr;
  s.home = read("HOME", Empty::Unset);
  return s;
}

Settings load() {
  std::vector<const char*> unset_before;
  for (const char* name : kNames)
    if (!std::getenv(name)) unset_before.push_back(name);
  const dotenv::Loaded loaded = dotenv::load();
  Settings s = from_environment();
  s.dotenv_start = loaded.start.string();
  if (loaded.file) s.dotenv_file = loaded.file->string();
  s.dotenv_used = loaded.used;
  if (loaded.used)
    for (const char* name : unset_before)
      if (std::getenv(name)) s.from_dotenv.emplace_back(name);
  return s;
}

}  // namespace tidewell::settings
