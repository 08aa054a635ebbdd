#pragma once
// Every environment variable the program reads, read in one place at start-up (after the
// .env file is loaded) and handed to the parts that need them. Nothing else reads the
// environment, but for the credential store's look-up of its session bus.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell::settings {

// Where TLS certificates are trusted from, as the curl command reads it: a named bundle, then
// the OpenSSL file, and a folder; the system's store when none is set.
struct Certificates {
  std::optional<std::string> curl_ca_bundle;  // CURL_CA_BUNDLE
  std::optional<std::string> ssl_cert_file;   // SSL_CERT_FILE
  std::optional<std::string> ssl_cert_dir;    // SSL_CERT_DIR
};

struct Settings {
  std::optional<std::string> username;      // CHURCH_USERNAME
  std::optional<std::string> password;      // CHURCH_PASSWORD
  std::optional<std::string> working_path;  // WORKING_PATH
  std::optional<std::string> service_origin;   // SERVICE_ORIGIN
  std::optional<std::string> identity_origin;  // IDENTITY_ORIGIN
  Certificates certificates;
  std::optional<std::string> log_filter;         // TIDEWELL_LOG
  std::optional<std::string> parallel_requests;  // TIDEWELL_PARALLEL_REQUESTS
  // TIDEWELL_TEST_HTTP_TIMEOUT_MS: honoured only by the test build of the program.
  std::optional<std::string> test_http_timeout_ms;
  bool no_color = false;            // NO_COLOR is set (to anything)
  std::optional<std::string> home;  // HOME

  // The .env file looked for at start-up (see load()): where the search began, the file found
  // and whether its entries were taken; empty for from_environment().
  std::string dotenv_start;
  std::optional<std::string> dotenv_file;
  bool dotenv_used = false;
  // The names of the settings above whose values the .env file gave (they were not in the
  // environment before it was loaded).
  std::vector<std::string> from_dotenv;

  // Whether `name` is among from_dotenv.
  bool came_from_dotenv(std::string_view name) const;
};

// Reads the variables above from the process environment as they stand. A variable set to the
// empty string counts as unset, except TIDEWELL_LOG, TIDEWELL_PARALLEL_REQUESTS and the
// account settings, whose empty values are kept for their readers to judge. Never throws.
Settings from_environment();

// Loads the first .env file found from the current directory upward into the process
// environment (variables already set keep their values; warnings on standard error), then
// returns from_environment() with what the search found and which settings the file gave.
// Never throws.
Settings load();

}  // namespace tidewell::settings
